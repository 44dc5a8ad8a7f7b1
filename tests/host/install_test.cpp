// make install: the tool, its launcher parts and the licences in the usual
// layout below DESTDIR/PREFIX, and nothing else; the installed tool finds
// its parts relative to itself (also when started through a link, and when
// the whole installation is moved) and writes the bytes the build tree's
// tool writes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_commands.h"
#include "tests/support/pe_builder.h"

namespace {

const std::string build_tree_pack = std::string(OMBRIX_HOST_BIN) + "/ombrix-pack";
const std::string parts = std::string(OMBRIX_WIN_BUILD) + "/parts";
const std::string prefix = "/opt/ombrix-test";

TEST(Install, PutsTheToolItsPartsAndLicencesInPlaceAndPacksFromThere)
{
    scratch_directory scratch("install");
    const std::string destdir = scratch.path + "/stage";
    // -o dist: the build is made already (make test builds it first).
    command_result r = run_command("make -s -C '" + std::string(OMBRIX_SOURCE_DIR) + "' -o dist install PREFIX=" +
                                   prefix + " DESTDIR='" + destdir + "'");
    ASSERT_EQ(r.status, 0) << r.output;

    const std::string installed = destdir + prefix;
    std::string expected;
    for (const char *file : {"bin/ombrix-pack", "lib/ombrix/default-icon/icon-128.png",
                             "lib/ombrix/default-icon/icon-16.png", "lib/ombrix/default-icon/icon-24.png",
                             "lib/ombrix/default-icon/icon-256.png", "lib/ombrix/default-icon/icon-32.png",
                             "lib/ombrix/default-icon/icon-48.png", "lib/ombrix/default-icon/icon-64.png",
                             "lib/ombrix/launcher-console.exe", "lib/ombrix/launcher-windowed.exe",
                             "lib/ombrix/launcher.manifest.in", "share/doc/ombrix/LICENSE",
                             "share/doc/ombrix/THIRD-PARTY-NOTICES"})
        expected += std::string(file) + "\n";
    EXPECT_EQ(run_command("cd '" + installed + "' && find . -type f | sed 's|^\\./||' | LC_ALL=C sort").output,
              expected);
    EXPECT_EQ(run_command("find '" + destdir + "' -mindepth 1 -maxdepth 1").output, destdir + "/opt\n")
        << "only below the prefix";

    // An application folder, packed by the build tree's tool as reference.
    const std::string app = scratch.path + "/app";
    run_command("mkdir -p '" + app + "/data'");
    pe_builder::image dll;
    pe_builder::add_imports(&dll, {"KERNEL32.dll"});
    pe_builder::add_exports(&dll, "main.dll", {"run_code"});
    write_all(app + "/main.dll", dll.build());
    write_all(app + "/data/note.txt", "a note\n");
    const std::string options = " --quiet --level 1 --console --name app '" + app + "'";
    r = run_command(build_tree_pack + " --launcher-parts '" + parts + "' -o '" + scratch.path + "/reference.exe'" +
                    options);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string reference = read_all(scratch.path + "/reference.exe");

    // Moved elsewhere as a whole, and started through a link from a folder
    // of programs, it still finds its parts beside itself.
    run_command("mkdir -p '" + scratch.path + "/moved' '" + scratch.path + "/links'");
    ASSERT_EQ(run_command("cp -a '" + installed + "' '" + scratch.path + "/moved/ombrix'").status, 0);
    ASSERT_EQ(run_command("ln -s '" + scratch.path + "/moved/ombrix/bin/ombrix-pack' '" + scratch.path +
                          "/links/ombrix-pack'")
                  .status,
              0);
    struct {
        const char *what;
        std::string program;
    } cases[] = {
        {"as installed", installed + "/bin/ombrix-pack"},
        {"moved elsewhere", scratch.path + "/moved/ombrix/bin/ombrix-pack"},
        {"through a link", scratch.path + "/links/ombrix-pack"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = scratch.path + "/out.exe";
        r = run_command("env -u OMBRIX_LAUNCHER_PARTS '" + c.program + "' -o '" + out + "'" + options);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(read_all(out) == reference) << "the installed tool wrote other bytes";
    }
}

}  // namespace
