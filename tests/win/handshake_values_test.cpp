// Handshake values that a process inherits are taken as path pieces only in
// the form the launcher itself writes them. A launcher started with
// OMBRIX_ONEFILE_PARENT naming a live process of its own executable is a
// relaunched copy; whatever its other values say, it must never load a DLL
// from a folder they point to, and never unpack again.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "launcher/process_end.h"
#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"

namespace {

const unsigned time_bound_ms = 60000;

std::wstring fixture(const wchar_t *name)
{
    return current_directory() + L"\\" + name;
}

// A fresh launcher of relaunch_probe.exe that waits (its copy waits for an
// event): a live process of that executable for the handshake to name.
class LiveLauncher : public testing::Test {
protected:
    HANDLE go = NULL;
    PROCESS_INFORMATION launcher = {};

    void SetUp() override
    {
        std::wstring name = L"ombrix_handshake_go_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(GetTickCount());
        go = CreateEventW(NULL, TRUE, FALSE, name.c_str());
        ASSERT_NE(go, nullptr);
        std::wstring program = fixture(L"relaunch_probe.exe");
        std::wstring line = quote_argument(program) + L" wait " + name;
        SetEnvironmentVariableW(L"OMBRIX_ONEFILE_PARENT", NULL);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        ASSERT_TRUE(
            create_process_retrying(program.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &launcher))
            << GetLastError();
        CloseHandle(launcher.hThread);
    }

    void TearDown() override
    {
        SetEvent(go);
        if (launcher.hProcess != NULL) {
            EXPECT_EQ(WaitForSingleObject(launcher.hProcess, time_bound_ms), WAIT_OBJECT_0);
            DWORD code = 0xDEAD;
            GetExitCodeProcess(launcher.hProcess, &code);
            EXPECT_EQ(code, 0u) << "the live launcher did not end normally";
            CloseHandle(launcher.hProcess);
        }
        CloseHandle(go);
    }
};

struct handshake_case {
    const char *name;
    // Values of OMBRIX_ONEFILE_PARENT ({PID} stands for the live launcher's
    // id), _RANDOM and _TIME_US; nullptr leaves the variable unset.
    const wchar_t *parent, *random, *time_us;
    // Where, relative to the scratch folder, a planted main.dll waits.
    const wchar_t *planted;
    DWORD status;
    const char *standard_error_start;
};

class HandshakeValues : public LiveLauncher, public testing::WithParamInterface<handshake_case> {};

// The started process is a relaunched copy of the live launcher. Its temp
// folder is empty; a planted main.dll lies where the values point. The copy
// ends as the case says, never runs the planted DLL, and makes nothing.
TEST_P(HandshakeValues, NeverLeadTheCopyOutOfItsTargetDirectory)
{
    const handshake_case &c = GetParam();
    scratch_directory scratch(L"handshake");
    std::wstring temp = scratch.path + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), NULL));
    std::wstring planted = scratch.path + L"\\" + c.planted;
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), NULL));
    ASSERT_TRUE(CopyFileW(fixture(L"planted_app.dll").c_str(), (planted + L"\\main.dll").c_str(), FALSE));

    process_options options = fresh_launcher_start(time_bound_ms, temp);
    std::wstring parent = c.parent;
    size_t at = parent.find(L"{PID}");
    if (at != std::wstring::npos)
        parent.replace(at, 5, std::to_wstring(launcher.dwProcessId));
    options.set_environment.push_back({L"OMBRIX_ONEFILE_PARENT", parent});
    if (c.random != nullptr)
        options.set_environment.push_back({L"OMBRIX_ONEFILE_RANDOM", c.random});
    if (c.time_us != nullptr)
        options.set_environment.push_back({L"OMBRIX_ONEFILE_TIME_US", c.time_us});

    process_result r = run_process(fixture(L"relaunch_probe.exe"), {L"exit", L"7"}, options);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.exit_code, 66u) << "the planted DLL ran";
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.standard_output, "");
    std::string error = without_carriage_returns(r.standard_error);
    EXPECT_EQ(error.substr(0, strlen(c.standard_error_start)), c.standard_error_start) << error;
    EXPECT_TRUE(tree_below(temp).empty()) << "a copy unpacked";
}

INSTANTIATE_TEST_SUITE_P(
    Inherited, HandshakeValues,
    testing::Values(
        // RANDOM climbing out of temp: temp\onefile_..._x\..\..\planted.
        handshake_case{"random_climbing_out", L"{PID}", L"x\\..\\..\\planted", L"012345", L"planted",
                       (DWORD)abnormal_end_status, ""},
        handshake_case{"time_us_climbing_out", L"{PID}", L"AAAAAAAAAAA", L"1\\..\\..\\planted", L"planted_AAAAAAAAAAA",
                       (DWORD)abnormal_end_status, ""},
        // Parent ids the parent check accepts but the template does not.
        handshake_case{"parent_with_a_plus_sign", L"+{PID}", L"AAAAAAAAAAA", L"012345", L"planted",
                       (DWORD)abnormal_end_status, ""},
        handshake_case{"parent_with_a_leading_blank", L" {PID}", L"AAAAAAAAAAA", L"012345", L"planted",
                       (DWORD)abnormal_end_status, ""},
        // Tokens missing: new ones are drawn, naming a directory that does
        // not exist; the load fails there, and nothing is unpacked.
        handshake_case{"random_missing", L"{PID}", nullptr, L"012345", L"planted", 2, "Error, load DLL. ([Error "},
        handshake_case{"time_us_missing", L"{PID}", L"AAAAAAAAAAA", nullptr, L"planted", 2,
                       "Error, load DLL. ([Error "}),
    [](const testing::TestParamInfo<handshake_case> &info) { return std::string(info.param.name); });

}  // namespace
