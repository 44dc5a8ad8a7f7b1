// ombrix-pack end to end on the host: what it refuses (leaving no output),
// how it finds the main DLL, and that its output is reproducible.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string pack = std::string(OMBRIX_HOST_BIN) + "/ombrix-pack";
const std::string parts = std::string(OMBRIX_WIN_BUILD) + "/parts";

struct command_result {
    int status;
    std::string output;
};

command_result run(const std::string &command)
{
    std::string line = command + " 2>&1";
    FILE *pipe = popen(line.c_str(), "r");
    command_result r{-1, ""};
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

class OmbrixPack : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/ombrix-pack-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        app = root + "/app";
        mkdir(app.c_str(), 0755);
        mkdir((app + "/data").c_str(), 0755);
        write(app + "/data/greeting.txt", "hello\n");
        write(app + "/readme.txt", "read me\n");
        make_dll(app + "/main.dll", true);
    }
    void TearDown() override { run("rm -rf '" + root + "'"); }

    // A real x64 DLL, with or without a run_code export.
    void make_dll(const std::string &path, bool exports_run_code)
    {
        std::string source = root + "/dll.c";
        write(source, exports_run_code
                          ? "__declspec(dllexport) int run_code(int c, void *v, void *p) { return c; }\n"
                          : "__declspec(dllexport) int other(void) { return 0; }\n");
        command_result r = run("x86_64-w64-mingw32-gcc-posix -shared -o '" + path + "' '" + source + "'");
        ASSERT_EQ(r.status, 0) << r.output;
    }

    command_result pack_app(const std::string &options, const std::string &out)
    {
        return run(pack + " --quiet --launcher-parts '" + parts + "' " + options + " -o '" + out + "' '" + app + "'");
    }

    std::string root, app;
};

TEST_F(OmbrixPack, SameInputsGiveTheSameBytesWhateverTheThreadCount)
{
    std::string one = root + "/one.exe", two = root + "/two.exe";
    command_result r1 = pack_app("--name app --threads 1 --level 3", one);
    ASSERT_EQ(r1.status, 0) << r1.output;
    command_result r2 = pack_app("--name app --threads 2 --level 3", two);
    ASSERT_EQ(r2.status, 0) << r2.output;
    std::string a = read_all(one), b = read_all(two);
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << "the two executables differ";
    EXPECT_FALSE(exists(one + ".payload.tmp"));
}

TEST_F(OmbrixPack, RefusedInputsLeaveNoOutputAndNameTheFile)
{
    struct refusal {
        const char *file;
        const char *message_part;
    };
    for (const refusal &c : {refusal{"data/CON.txt", "data/CON.txt"}, refusal{"data/trailing.", "data/trailing."},
                             refusal{"README.TXT", "differ only in case"}}) {
        std::string bad = app + "/" + c.file;
        write(bad, "x");
        std::string out = root + "/refused.exe";
        command_result r = pack_app("", out);
        EXPECT_NE(r.status, 0) << c.file;
        EXPECT_NE(r.output.find(c.message_part), std::string::npos) << r.output;
        EXPECT_FALSE(exists(out)) << c.file;
        EXPECT_FALSE(exists(out + ".payload.tmp"));
        unlink(bad.c_str());
    }
}

TEST_F(OmbrixPack, FindsTheOneDllThatExportsRunCode)
{
    make_dll(app + "/helper.dll", false);
    std::string out = root + "/found.exe";
    command_result r = pack_app("--level 1", out);
    ASSERT_EQ(r.status, 0) << r.output;

    make_dll(app + "/second.dll", true);
    r = pack_app("--level 1", root + "/two.exe");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("main.dll, second.dll"), std::string::npos) << r.output;
    r = pack_app("--level 1 --main second.dll", root + "/chosen.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    r = pack_app("--level 1 --main helper.dll", root + "/helper.exe");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("does not export run_code"), std::string::npos) << r.output;
    EXPECT_FALSE(exists(root + "/helper.exe"));
}

TEST_F(OmbrixPack, RefusesNamesTheManifestCannotCarry)
{
    command_result r = pack_app("--name 'my app'", root + "/x.exe");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("cannot be carried"), std::string::npos) << r.output;
    EXPECT_FALSE(exists(root + "/x.exe"));
}

}  // namespace
