// ombrix-pack end to end on the host: what it refuses (leaving no output and
// every input as it was), how it finds the main DLL, its options and exit
// statuses, what an interrupt leaves, and that its output is reproducible.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packer/pe_reader.h"
#include "tests/support/host_commands.h"
#include "tests/support/pe_builder.h"

namespace {

// The packer binary under test, taken from the directory named by OMBRIX_HOST_BIN; every test runs
// this one program as a separate process and judges it only by its exit status, its output and the
// files it leaves behind.
const std::string pack = std::string(OMBRIX_HOST_BIN) + "/ombrix-pack";
// The launcher parts from the Windows build. Most runs pass this directory through
// --launcher-parts, so the packer does not have to find its parts beside itself, which the install
// test covers on its own.
const std::string parts = std::string(OMBRIX_WIN_BUILD) + "/parts";

class OmbrixPack : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // pointer to a literal. The resulting root is 28 bytes long, and the deep-folder test
        // depends on that length.
        char dir[] = "/tmp/ombrix-pack-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        app = root + "/app";
        mkdir(app.c_str(), 0755);
        mkdir((app + "/data").c_str(), 0755);
        write_all(app + "/data/greeting.txt", "hello\n");
        write_all(app + "/readme.txt", "read me\n");
        // Only this DLL exports run_code, so automatic detection of the main DLL finds exactly one
        // candidate unless a test adds another.
        make_dll(app + "/main.dll", true);
    }
    // The root is quoted with single quotes for the shell. Removing the whole root also clears the
    // deep folders, links and fifos that tests create inside it.
    void TearDown() override { run_command("rm -rf '" + root + "'"); }

    // An x64 DLL, with or without a run_code export (packing reads only its
    // headers and export table).
    void make_dll(const std::string &path, bool exports_run_code,
                  const std::vector<std::string> &imports = {"KERNEL32.dll"})
    {
        // The export directory always carries the name x.dll, whatever file the image is written
        // to. Detection therefore has to go by the run_code export and not by that internal name.
        pe_builder::image pe;
        pe_builder::add_imports(&pe, imports);
        pe_builder::add_exports(&pe, "x.dll", {exports_run_code ? "run_code" : "other"});
        write_all(path, pe.build());
    }

    // The options are pasted into the shell command unquoted, so any value with spaces must come
    // already quoted (for example --name 'my app'). The application folder always comes last.
    command_result pack_app(const std::string &options, const std::string &out)
    {
        return run_command(pack + " --quiet --launcher-parts '" + parts + "' " + options + " -o '" + out + "' '" + app + "'");
    }

    std::string root, app;
};

// Thread count is the only thing that differs between the two runs, so equal bytes show that the
// compression split does not leak into the output.
TEST_F(OmbrixPack, SameInputsGiveTheSameBytesWhateverTheThreadCount)
{
    std::string one = root + "/one.exe", two = root + "/two.exe";
    command_result r1 = pack_app("--name app --threads 1 --level 3", one);
    ASSERT_EQ(r1.status, 0) << r1.output;
    command_result r2 = pack_app("--name app --threads 2 --level 3", two);
    ASSERT_EQ(r2.status, 0) << r2.output;
    std::string a = read_all(one), b = read_all(two);
    // The size floor keeps two empty or truncated outputs from passing the equality check below.
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b) << "the two executables differ";
    // A successful pack leaves no temporary payload file beside its output.
    EXPECT_FALSE(path_exists(one + ".payload.tmp"));
}

// Each case creates its offending entry, runs the packer and then undoes the entry. A failed
// EXPECT does not stop the loop, so later cases still start from the clean folder.
TEST_F(OmbrixPack, RefusedInputsLeaveNoOutputAndNameTheFile)
{
    struct refusal {
        const char *what;
        std::string setup;  // shell commands run in APPDIR, undone by "undo"
        std::string undo;
        std::string options;
        const char *message_part;
    };
    // message_part only has to appear somewhere in the output. It names the refused path, or the
    // rule that was broken when no single path is to blame.
    const refusal cases[] = {
        {"reserved device name", "echo x > data/CON.txt", "rm data/CON.txt", "", "data/CON.txt"},
        {"trailing dot", "echo x > data/trailing.", "rm data/trailing.", "", "data/trailing."},
        {"names equal but for case", "echo x > README.TXT", "rm README.TXT", "", "differ only in case"},
        {"name not UTF-8", "echo x > \"$(printf 'bad\\377.txt')\"", "rm bad*.txt", "", "UTF-8"},
        {"special file", "mkfifo data/pipe", "rm data/pipe", "", "data/pipe"},
        {"link to a directory", "ln -s ../data data/loop", "rm data/loop", "", "data/loop"},
        {"dangling link", "ln -s nowhere data/gone", "rm data/gone", "", "data/gone"},
        {"icon that is not an image", "echo x > ../icon.png", "rm ../icon.png", "--icon ../icon.png", "icon"},
        {"launcher parts missing", "", "", "--launcher-parts /nonexistent",
         "launcher part /nonexistent/launcher-windowed.exe cannot be read"},
        {"a launcher template that is no template", "", "", "--launcher-parts '" + app + "/../bad-parts'",
         "launcher-windowed.exe is not a launcher template"},
    };
    // bad-parts is a full copy of the real parts. Only launcher-windowed.exe is replaced by the
    // test DLL, which is a valid PE image but not a launcher template. The case reaches it through
    // app/../bad-parts, that is root/bad-parts.
    ASSERT_EQ(run_command("cp -r '" + parts + "' '" + root + "/bad-parts'").status, 0);
    write_all(root + "/bad-parts/launcher-windowed.exe", read_all(app + "/main.dll"));
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.setup.empty()) {
            // The setup runs inside the application folder. The icon case's ../icon.png therefore
            // lands in root.
            ASSERT_EQ(run_command("cd '" + app + "' && " + c.setup).status, 0);
        }
        std::string out = root + "/refused.exe";
        // The packer also runs from inside the application folder, so the relative --icon
        // ../icon.png names the file the setup wrote.
        command_result r = run_command("cd '" + app + "' && " + pack + " --quiet --launcher-parts '" + parts + "' " +
                               c.options + " -o '" + out + "' '" + app + "'");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.message_part), std::string::npos) << r.output;
        // None of the three names a pack could write beside its output may exist after a refusal:
        // the output itself, .payload.tmp and .partial.
        EXPECT_FALSE(path_exists(out));
        EXPECT_FALSE(path_exists(out + ".payload.tmp"));
        EXPECT_FALSE(path_exists(out + ".partial"));
        // The undo runs even when the checks above failed, so one bad case does not cascade into
        // the next.
        if (!c.undo.empty()) {
            ASSERT_EQ(run_command("cd '" + app + "' && " + c.undo).status, 0);
        }
    }
}

// The same pack is run twice: once with its output captured, and once under script(1), which gives
// it a terminal. The two runs must produce the same executable.
TEST_F(OmbrixPack, DrawsProgressOnATerminalAndOnlyTheSummaryOtherwise)
{
    // A few MB so that compressing takes more than one report.
    run_command("head -c 3000000 /dev/urandom > '" + app + "/data/noise.bin'");
    // This run has no --quiet, so the single summary line is printed. Because the output is
    // captured and not a terminal, no progress is drawn.
    command_result piped =
        run_command(pack + " --level 1 --name app --launcher-parts '" + parts + "' -o '" + root + "/piped.exe' '" + app + "'");
    ASSERT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.output.find("compressing"), std::string::npos) << piped.output;
    // The captured output holds exactly one line, the summary.
    EXPECT_EQ(std::count(piped.output.begin(), piped.output.end(), '\n'), 1) << piped.output;
    // Four files: main.dll, readme.txt, data/greeting.txt and the data/noise.bin added above.
    EXPECT_NE(piped.output.find(": 4 files, "), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find(" payload bytes ("), std::string::npos) << piped.output;

    // script(1) gives the packer a terminal.
    command_result terminal = run_command("script -qec \"" + pack + " --level 1 --name app --launcher-parts '" + parts + "' -o '" +
                                  root + "/terminal.exe' '" + app + "'\" /dev/null");
    ASSERT_EQ(terminal.status, 0) << terminal.output;
    // On a terminal a progress bar is drawn, and it reaches 100%.
    EXPECT_NE(terminal.output.find("compressing ["), std::string::npos) << terminal.output;
    EXPECT_NE(terminal.output.find("100%"), std::string::npos) << terminal.output;
    // Drawing progress must not change the bytes of the executable.
    EXPECT_TRUE(read_all(root + "/piped.exe") == read_all(root + "/terminal.exe"));
}

TEST_F(OmbrixPack, FindsTheOneDllThatExportsRunCode)
{
    // helper.dll lacks run_code and is passed over, so main.dll remains the single candidate.
    make_dll(app + "/helper.dll", false);
    std::string out = root + "/found.exe";
    command_result r = pack_app("--level 1", out);
    ASSERT_EQ(r.status, 0) << r.output;

    // A second DLL exporting run_code makes the choice ambiguous. The refusal lists both
    // candidates, in the order main.dll, second.dll.
    make_dll(app + "/second.dll", true);
    r = pack_app("--level 1", root + "/two.exe");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("main.dll, second.dll"), std::string::npos) << r.output;
    // Naming the DLL with --main settles the ambiguity.
    r = pack_app("--level 1 --main second.dll", root + "/chosen.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    // --main cannot force a DLL that lacks run_code. The refusal leaves no output file.
    r = pack_app("--level 1 --main helper.dll", root + "/helper.exe");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("does not export run_code"), std::string::npos) << r.output;
    EXPECT_FALSE(path_exists(root + "/helper.exe"));
}

TEST_F(OmbrixPack, RefusesNamesTheManifestCannotCarry)
{
    // The name is quoted for the shell, so the packer receives a single argument containing a
    // space. The packer refuses it and writes no output.
    command_result r = pack_app("--name 'my app'", root + "/x.exe");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("cannot be carried"), std::string::npos) << r.output;
    EXPECT_FALSE(path_exists(root + "/x.exe"));
}

// Leftover workspaces (or the old fixed-name temporary files) in a folder.
std::string leftovers_in(const std::string &folder)
{
    // The pattern matches workspace directories (.ombrix-pack-*) and the two temporary suffixes.
    // The || true keeps grep's "no match" status from mattering. An empty result means nothing was
    // left behind.
    return run_command("ls -A '" + folder + "' | grep -E '^\\.ombrix-pack-|\\.payload\\.tmp$|\\.partial$' || true").output;
}

// Each case points -o at something the pack reads, or at a place the test expects it to refuse,
// and expects refusal with status 1. Every watched input must keep its bytes, and neither folder
// may hold leftovers.
TEST_F(OmbrixPack, NeverReplacesAnInputWhateverNameOrLinkLeadsToIt)
{
    // A real PNG is used, so the icon itself is accepted and only the rule that the output must
    // not be an input refuses it.
    write_all(root + "/icon.png", read_all(std::string(OMBRIX_SOURCE_DIR) + "/tests/win/data/quadrants.png"));
    write_all(root + "/raw.bin", "raw payload bytes");
    // A private copy of the parts, so the output can be aimed at a template without any risk to
    // the build tree's copy.
    ASSERT_EQ(run_command("cp -r '" + parts + "' '" + root + "/parts'").status, 0);
    // A hard link shares the file under another name. Catching it needs a comparison of the files
    // themselves, not of their paths.
    ASSERT_EQ(run_command("ln '" + app + "/readme.txt' '" + root + "/hard-link.exe'").status, 0);
    // The symbolic link's target is relative to root, so it resolves to app/readme.txt.
    ASSERT_EQ(run_command("ln -s app/readme.txt '" + root + "/soft-link.exe'").status, 0);
    // Through data-link, the output path root/data-link/greeting.txt names a file inside the
    // application folder without spelling out the folder's path.
    ASSERT_EQ(run_command("ln -s app/data '" + root + "/data-link'").status, 0);
    mkdir((root + "/a-directory.exe").c_str(), 0755);
    mkdir((root + "/elsewhere").c_str(), 0755);
    // A link whose target is a directory. The packer must refuse it as a directory and leave the
    // link itself in place.
    ASSERT_EQ(run_command("ln -s elsewhere '" + root + "/dir-link.exe'").status, 0);

    struct refusal {
        const char *what;
        std::string options;  // besides --quiet and -o
        std::string output;
        const char *message_part;
    };
    // The trailing space separates this option from whatever the case appends.
    const std::string own_parts = "--launcher-parts '" + root + "/parts' ";
    // The raw-payload case gives no application folder. Its only input is raw.bin, so the output
    // check has to cover --raw-payload too.
    const refusal cases[] = {
        {"the main DLL", own_parts + "'" + app + "'", app + "/main.dll", "inside the application folder"},
        {"a data file through a link to its folder", own_parts + "'" + app + "'", root + "/data-link/greeting.txt",
         "inside the application folder"},
        {"a new name in the folder", own_parts + "'" + app + "'", app + "/new.exe", "inside the application folder"},
        {"a hard link to a data file", own_parts + "'" + app + "'", root + "/hard-link.exe", "readme.txt"},
        {"a symbolic link to a data file", own_parts + "'" + app + "'", root + "/soft-link.exe", "readme.txt"},
        {"the icon", own_parts + "--icon '" + root + "/icon.png' '" + app + "'", root + "/icon.png", "icon.png"},
        {"the raw payload", own_parts + "--raw-payload '" + root + "/raw.bin'", root + "/raw.bin", "raw.bin"},
        {"a launcher template", own_parts + "'" + app + "'", root + "/parts/launcher-windowed.exe",
         "launcher part launcher-windowed.exe"},
        {"the manifest template", own_parts + "--console '" + app + "'", root + "/parts/launcher.manifest.in",
         "launcher part launcher.manifest.in"},
        {"a directory", own_parts + "'" + app + "'", root + "/a-directory.exe", "is a directory"},
        {"a device", own_parts + "'" + app + "'", "/dev/null", "not a regular file"},
        {"a symbolic link to a directory", own_parts + "'" + app + "'", root + "/dir-link.exe",
         "dir-link.exe: it is a directory"},
    };
    // Snapshots of every input the cases aim at, read before any pack runs.
    const std::vector<std::string> watched = {app + "/main.dll", app + "/readme.txt", app + "/data/greeting.txt",
                                              root + "/icon.png", root + "/raw.bin", root + "/parts/launcher-windowed.exe",
                                              root + "/parts/launcher.manifest.in"};
    std::vector<std::string> before;
    for (const std::string &path : watched)
        before.push_back(read_all(path));
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        command_result r = run_command(pack + " --quiet -o '" + c.output + "' " + c.options);
        // Exactly 1, the status for a refused input; usage errors get 2.
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message_part), std::string::npos) << r.output;
        for (size_t i = 0; i < watched.size(); i++)
            EXPECT_TRUE(read_all(watched[i]) == before[i]) << watched[i] << " changed";
        EXPECT_EQ(leftovers_in(root), "");
        EXPECT_EQ(leftovers_in(app), "");
    }
    // The new.exe case must not create the file before refusing it.
    EXPECT_FALSE(path_exists(app + "/new.exe"));
    struct stat info;
    // lstat examines the link itself rather than its target, so a link replaced by a regular file
    // would show up here.
    ASSERT_EQ(lstat((root + "/soft-link.exe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link itself was replaced";
    ASSERT_EQ(lstat((root + "/dir-link.exe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link to a directory was replaced";
}

// The folder is deep enough that the workspace directory still fits below 4,096 bytes but the
// executable inside it does not. The pack must refuse before creating anything there.
TEST_F(OmbrixPack, RefusesAnOutputFolderTooDeepForItsWorkspaceLeavingNothing)
{
    // Room below 4,096 bytes for the workspace directory but not for the
    // executable in it.
    const size_t folder_bytes = 4070;
    std::string folder = root;
    // Starting from the 28-byte root, each step adds "/" and up to 200 'd's. Twenty full steps of
    // 201 bytes reach 4048. The last step adds "/" and 21 'd's, ending at exactly 4070, the figure
    // the message must show.
    while (folder.size() + 1 < folder_bytes) {
        folder += "/" + std::string(std::min<size_t>(200, folder_bytes - folder.size() - 1), 'd');
        // Each level is created in turn; strerror explains a failure.
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
    }
    command_result r = pack_app("--level 1 --name app", folder + "/o.exe");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("has too long a path (4070 bytes) for ombrix-pack's workspace"), std::string::npos)
        << r.output;
    // The folder is left completely empty, with no workspace and no output.
    EXPECT_EQ(run_command("ls -A '" + folder + "'").output, "");
}

TEST_F(OmbrixPack, RefusesALinkThatLeadsOutsideTheFolderAndPacksLinksInside)
{
    // A planted link would carry a file from elsewhere on the machine off
    // inside the executable.
    write_all(root + "/secret.txt", "not for the application");
    // The link's target is relative to app, so it resolves to root/secret.txt, outside the folder.
    ASSERT_EQ(run_command("ln -s ../secret.txt '" + app + "/secret.txt'").status, 0);
    command_result r = pack_app("--level 1", root + "/out.exe");
    EXPECT_EQ(r.status, 1) << r.output;
    // The message names the link and its resolved absolute target.
    EXPECT_NE(r.output.find("'secret.txt': symbolic link to " + root + "/secret.txt, outside the folder"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(path_exists(root + "/out.exe"));
    // The link is removed, so the second half starts with a folder the packer accepts.
    ASSERT_EQ(unlink((app + "/secret.txt").c_str()), 0);

    // Links inside the folder, relative or absolute, are packed as their file.
    ASSERT_EQ(run_command("ln -s ../readme.txt '" + app + "/data/relative.txt'").status, 0);
    // Both a relative link and an absolute link point at readme.txt inside the folder, and both
    // must be accepted.
    ASSERT_EQ(run_command("ln -s '" + app + "/readme.txt' '" + app + "/data/absolute.txt'").status, 0);
    r = pack_app("--level 1", root + "/out.exe");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(OmbrixPack, NeverWritesThroughALinkPlantedBesideTheOutput)
{
    // Links at the names temporary files beside an output used to have: a
    // pack must neither write through them nor leave the output a link.
    write_all(root + "/victim-payload", "victim one");
    write_all(root + "/victim-exe", "victim two");
    const std::string out = root + "/out.exe";
    // Links sit at both temporary names beside the output and point at files that must stay
    // untouched.
    ASSERT_EQ(run_command("ln -s victim-payload '" + out + ".payload.tmp'").status, 0);
    ASSERT_EQ(run_command("ln -s victim-exe '" + out + ".partial'").status, 0);
    command_result r = pack_app("--level 1 --name app", out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_all(root + "/victim-payload"), "victim one");
    EXPECT_EQ(read_all(root + "/victim-exe"), "victim two");
    struct stat info;
    // lstat checks that the output is a regular file and not one of the planted links followed or
    // kept. Its first two bytes must be the MZ header.
    ASSERT_EQ(lstat(out.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the output is not a plain file";
    EXPECT_EQ(read_all(out).substr(0, 2), "MZ");
}

TEST_F(OmbrixPack, AnInterruptRemovesEveryTemporaryFileAndEndsByTheSignal)
{
    // Incompressible data at a high level keeps the compressor busy long
    // enough to be interrupted while it writes the payload.
    ASSERT_EQ(run_command("head -c 24000000 /dev/urandom > '" + app + "/data/noise.bin'").status, 0);
    // The same output path is used for every signal. Each round must leave no leftovers and no
    // output, so the next round starts clean.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::string out = root + "/out.exe";
        // --threads 1 with level 19 on 24 MB of random data keeps the pack running long enough to
        // catch it mid-write.
        std::vector<std::string> arguments = {pack, "--quiet", "--launcher-parts", parts, "--level", "19",
                                              "--threads", "1", "-o", out, app};
        std::vector<char *> argv;
        // &a[0] yields the mutable char pointers posix_spawn's argv requires. The arguments vector
        // must stay alive until the spawn is done.
        for (std::string &a : arguments)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn takes the path as given, with no PATH search, and passes on this process's
        // environment.
        ASSERT_EQ(posix_spawn(&pid, pack.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // Wait until the executable is being written in the workspace.
        bool writing = false;
        // The loop polls for up to 3000 × 10 ms, about 30 s, for a file named executable that is
        // larger than 1 MB inside a .ombrix-pack-* workspace one level below root.
        for (int i = 0; i < 3000 && !writing; i++) {
            command_result found =
                run_command("find '" + root + "' -maxdepth 2 -path '*/.ombrix-pack-*/executable' -size +1M");
            writing = !found.output.empty();
            if (!writing)
                usleep(10000);
        }
        EXPECT_TRUE(writing) << "the pack never started writing its executable";
        kill(pid, signal_number);
        int status = 0;
        // waitpid reaps the child, so its status can be read and no zombie remains.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The status must show death by that same signal, not an ordinary exit code.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
        EXPECT_EQ(leftovers_in(root), "");
        EXPECT_FALSE(path_exists(out));
    }
}

// 0 for success and help, 1 for refused input, 2 for usage errors. The commands run from root, so
// '-app' is a relative folder name.
TEST_F(OmbrixPack, ExitStatusesFollowTheConventions)
{
    // A real application folder whose name starts with '-'. It can be packed only when -- ends the
    // options.
    mkdir((root + "/-app").c_str(), 0755);
    make_dll(root + "/-app/main.dll", true);
    struct invocation {
        const char *what;
        std::string arguments;  // after the program
        int status;
        const char *message_part;
    };
    // The trailing space lets the next argument follow directly.
    const std::string out = "-o '" + root + "/x.exe' ";
    const std::string own = "--launcher-parts '" + parts + "' --quiet ";
    const invocation cases[] = {
        {"help", "-h", 0, "exit status: 0 packed; 1 "},
        {"long help", "--help", 0, "--execution-level"},
        {"unknown long option", own + out + "--frobnicate '" + app + "'", 2, "unknown option --frobnicate"},
        {"unknown short option", own + out + "-z '" + app + "'", 2, "unknown option -z"},
        {"option without its value", own + out + "'" + app + "' --level", 2, "--level needs a value"},
        {"value out of range", own + out + "--level=23 '" + app + "'", 2, "--level needs a number from 1 to 22"},
        {"no output", own + "'" + app + "'", 2, "no output given"},
        {"two folders", own + out + "'" + app + "' '" + app + "'", 2, "more than one application folder"},
        {"bad execution level", own + out + "--execution-level=admin '" + app + "'", 2, "asInvoker"},
        {"five-part version", own + out + "--file-version 1.2.3.4.5 '" + app + "'", 2, "up to four numbers"},
        {"version part too large", own + out + "--product-version 1.70000 '" + app + "'", 2, "up to four numbers"},
        {"version text not UTF-8", own + out + "--company \"$(printf 'bad\\377')\" '" + app + "'", 2, "UTF-8"},
        {"a folder named like an option without --", own + out + "'-app'", 2, "unknown option -a"},
        {"a folder named like an option after --", own + out + "--level=1 -- -app", 0, ""},
        {"options after the folder, values after =", own + "'" + app + "' --output='" + root + "/y.exe' --level=1", 0,
         ""},
        {"refused input", own + "-o '" + app + "/main.dll' '" + app + "'", 1, "inside the application folder"},
    };
    for (const invocation &c : cases) {
        SCOPED_TRACE(c.what);
        // Changing to root makes -app resolve as a folder beside the others.
        command_result r = run_command("cd '" + root + "' && " + pack + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << r.output;
        // An empty message_part always matches, because find("") returns 0; the successful cases
        // are checked by status alone.
        EXPECT_NE(r.output.find(c.message_part), std::string::npos) << r.output;
    }
}

TEST_F(OmbrixPack, HintsAtMainOnlyWhenADllDeeperDownCouldServe)
{
    // This replaces main.dll with a DLL lacking run_code, so no DLL qualifies. Naming one with
    // --main could not help, and the message lists the DLLs found.
    make_dll(app + "/main.dll", false);
    command_result r = pack_app("--level 1", root + "/x.exe");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("--main"), std::string::npos) << "--main cannot help here: " << r.output;
    EXPECT_NE(r.output.find("DLLs there: main.dll"), std::string::npos) << r.output;

    mkdir((app + "/bin").c_str(), 0755);
    // A qualifying DLL one level down. The refusal now suggests --main with its path.
    make_dll(app + "/bin/real.dll", true);
    r = pack_app("--level 1", root + "/x.exe");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("bin/real.dll do: choose one with --main"), std::string::npos) << r.output;
    r = pack_app("--level 1 --main bin/real.dll", root + "/x.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    // On Linux a name is exact and '\' is part of it (Windows' own folding
    // is tested under Wine).
    for (const char *other_name : {"'bin\\real.dll'", "BIN/Real.DLL"}) {
        SCOPED_TRACE(other_name);
        // On Linux the name given to --main must match exactly. A backslash separator or different
        // case does not name bin/real.dll.
        r = pack_app(std::string("--level 1 --main ") + other_name, root + "/other.exe");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("is not a file in"), std::string::npos) << r.output;
    }
}

TEST_F(OmbrixPack, ConsoleAndWindowedSetTheSubsystem)
{
    struct variant {
        const char *options;
        uint16_t subsystem;
    };
    // When both --console and --windowed are given, the later option decides; the third variant
    // ends with --windowed and expects the GUI subsystem.
    for (const variant &v : {variant{"", pe_subsystem_windows_gui}, variant{"--console", pe_subsystem_windows_console},
                             variant{"--console --windowed", pe_subsystem_windows_gui}}) {
        SCOPED_TRACE(v.options);
        std::string out = root + "/sub.exe";
        command_result r = pack_app(std::string("--level 1 ") + v.options, out);
        ASSERT_EQ(r.status, 0) << r.output;
        std::string file = read_all(out);
        pe_image image;
        std::string reason;
        // The output is read back with the packer's own PE reader to get at its subsystem field.
        ASSERT_TRUE(parse_pe_image(file.data(), file.size(), &image, &reason)) << reason;
        EXPECT_EQ(image.subsystem, v.subsystem);
    }
}

TEST_F(OmbrixPack, WarnsOfEachImportedDllNeitherInTheFolderNorPartOfWindows)
{
    // main.dll's imports: system DLLs and API sets in any case, a DLL of the
    // folder under another case, and two that are nowhere; a tool deeper down
    // delay-loads one more. Not a refusal, and --quiet keeps the warnings.
    make_dll(app + "/main.dll", true,
             {"KERNEL32.dll", "Ws2_32.DLL", "api-ms-win-crt-runtime-l1-1-0.dll", "EXT-MS-WIN-foo-l1-1-0.dll",
              "Helper.DLL", "vcruntime140.dll", "missing_helper.dll"});
    // A file in the folder named helper.dll. main.dll's import of Helper.DLL matches it despite
    // the case, so that import gives no warning.
    make_dll(app + "/data/helper.dll", false);
    mkdir((app + "/tools").c_str(), 0755);
    pe_builder::image tool;
    // The tool is marked as an executable image. It imports main.dll, which is in the folder, and
    // user32.dll, a system DLL, so only its delay-loaded plugin.dll is warned about.
    tool.characteristics = pe_characteristic_executable;
    pe_builder::add_imports(&tool, {"user32.dll", "main.dll"});
    pe_builder::add_delay_imports(&tool, {"plugin.dll", "shell32.dll"});
    write_all(app + "/tools/tool.exe", tool.build());
    // A .dll name on a file that is not a PE image adds no warnings.
    write_all(app + "/data/not-a-module.dll", "just text with a .dll name");

    command_result r = pack_app("--level 1", root + "/out.exe");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string tail = ", which is neither in " + app + " nor part of Windows\n";
    std::string expected = "ombrix-pack: warning: main.dll imports vcruntime140.dll" + tail +
                           "ombrix-pack: warning: main.dll imports missing_helper.dll" + tail +
                           "ombrix-pack: warning: tools/tool.exe delay-loads plugin.dll" + tail;
    // The output must equal the three warnings exactly, in this order. --quiet removes the summary
    // but keeps the warnings, and a warning does not stop the pack.
    EXPECT_EQ(r.output, expected);
    EXPECT_TRUE(path_exists(root + "/out.exe"));
}

TEST_F(OmbrixPack, PacksWithNoToolchainOnThePathAndStartsNoProgram)
{
    // The executable is written from the launcher image template: nothing on
    // the PATH is needed, and no other program runs.
    std::string usual = root + "/usual.exe", bare = root + "/bare.exe";
    // The usual run also embeds an icon, a file version and the console subsystem, so resource
    // writing is covered by the comparison as well.
    command_result r = pack_app("--level 1 --name app --icon '" + std::string(OMBRIX_SOURCE_DIR) +
                                    "/tests/win/data/quadrants.png' --file-version 1.2 --console",
                                usual);
    ASSERT_EQ(r.status, 0) << r.output;
    // $(command -v strace) is expanded by the outer shell, which still has its own PATH. env -i
    // then clears everything else for the packer. strace -f follows any children and logs each
    // execve to the trace file.
    r = run_command("env -i PATH=/nonexistent \"$(command -v strace)\" -f -qq -e trace=execve -o '" + root + "/trace' " + pack +
                    " --quiet --launcher-parts '" + parts + "' --level 1 --name app --icon '" +
                    std::string(OMBRIX_SOURCE_DIR) + "/tests/win/data/quadrants.png' --file-version 1.2 --console -o '" +
                    bare + "' '" + app + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(read_all(usual) == read_all(bare)) << "the output depends on the PATH";
    std::string trace = read_all(root + "/trace");
    // The trace holds exactly one execve, the packer's own start.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << "programs started:\n" << trace;
    EXPECT_NE(trace.find("execve(\"" + pack + "\""), std::string::npos) << trace;
}

}  // namespace
