// ombrix-pack end to end on the host: what it refuses (leaving no output),
// how it finds the main DLL, and that its output is reproducible.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
        const char *what;
        std::string setup;  // shell commands run in APPDIR, undone by "undo"
        std::string undo;
        const char *options;
        const char *message_part;
    };
    const refusal cases[] = {
        {"reserved device name", "echo x > data/CON.txt", "rm data/CON.txt", "", "data/CON.txt"},
        {"trailing dot", "echo x > data/trailing.", "rm data/trailing.", "", "data/trailing."},
        {"names equal but for case", "echo x > README.TXT", "rm README.TXT", "", "differ only in case"},
        {"name not UTF-8", "echo x > \"$(printf 'bad\\377.txt')\"", "rm bad*.txt", "", "UTF-8"},
        {"special file", "mkfifo data/pipe", "rm data/pipe", "", "data/pipe"},
        {"link to a directory", "ln -s ../data data/loop", "rm data/loop", "", "data/loop"},
        {"dangling link", "ln -s nowhere data/gone", "rm data/gone", "", "data/gone"},
        {"icon that is not an image", "echo x > ../icon.png", "rm ../icon.png", "--icon ../icon.png", "icon"},
        {"launcher parts missing", "", "", "--launcher-parts /nonexistent", "libombrix_launcher.a not found"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.setup.empty())
            ASSERT_EQ(run("cd '" + app + "' && " + c.setup).status, 0);
        std::string out = root + "/refused.exe";
        command_result r = run("cd '" + app + "' && " + pack + " --quiet --launcher-parts '" + parts + "' " +
                               c.options + " -o '" + out + "' '" + app + "'");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.message_part), std::string::npos) << r.output;
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".payload.tmp"));
        EXPECT_FALSE(exists(out + ".partial"));
        if (!c.undo.empty())
            ASSERT_EQ(run("cd '" + app + "' && " + c.undo).status, 0);
    }
}

TEST_F(OmbrixPack, DrawsProgressOnATerminalAndOnlyTheSummaryOtherwise)
{
    // A few MB so that compressing takes more than one report.
    run("head -c 3000000 /dev/urandom > '" + app + "/data/noise.bin'");
    command_result piped =
        run(pack + " --level 1 --name app --launcher-parts '" + parts + "' -o '" + root + "/piped.exe' '" + app + "'");
    ASSERT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.output.find("compressing"), std::string::npos) << piped.output;
    EXPECT_EQ(std::count(piped.output.begin(), piped.output.end(), '\n'), 1) << piped.output;
    EXPECT_NE(piped.output.find(": 4 files, "), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find(" payload bytes ("), std::string::npos) << piped.output;

    // script(1) gives the packer a terminal.
    command_result terminal = run("script -qec \"" + pack + " --level 1 --name app --launcher-parts '" + parts + "' -o '" +
                                  root + "/terminal.exe' '" + app + "'\" /dev/null");
    ASSERT_EQ(terminal.status, 0) << terminal.output;
    EXPECT_NE(terminal.output.find("compressing ["), std::string::npos) << terminal.output;
    EXPECT_NE(terminal.output.find("100%"), std::string::npos) << terminal.output;
    EXPECT_TRUE(read_all(root + "/piped.exe") == read_all(root + "/terminal.exe"));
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
