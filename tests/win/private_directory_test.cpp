// The target directory as a place only this user can write, under Wine:
// what create_target_directory asks the system for (owner, protected DACL,
// label) and what can be read back; a directory already there is refused and
// left as it was; the relaunched copy's check of the directory it loads from
// (a link, a file, someone else's directory, one it cannot read are refused);
// and end to end, a relaunched copy pointed at a planted link or at someone
// else's directory never loads the DLL found there.
//
// Wine 8 keeps no security descriptor for a file: it turns the DACL into Unix
// permission bits and reports a descriptor made from them, owned by the Unix
// account (the user's SID for the account Wine runs as, the anonymous logon
// for any other). The protected flag, the owner set at creation and the
// label cannot be read back there; the tests read back what Wine can show and
// check the rest in the descriptor handed to CreateDirectoryW.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/failed_start.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "launcher/process_end.h"
#include "paths/directory_creation.h"
#include "paths/private_directory.h"
#include "tests/support/file_tree.h"
#include "tests/support/process_runner.h"
#include "tests/support/unix_link.h"
#include "tests/win/relaunch_test_support.h"

namespace {

std::string sid_text(PSID sid)
{
    LPWSTR text = NULL;
    if (sid == NULL || !ConvertSidToStringSidW(sid, &text))
        return "<none>";
    std::string result = narrow(text);
    LocalFree(text);
    return result;
}

// One SID of the process's token, as text.
std::string token_sid(TOKEN_INFORMATION_CLASS which)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "<no token>";
    BYTE answer[256];
    DWORD size = 0;
    std::string result = "<not asked>";
    if (GetTokenInformation(token, which, answer, sizeof answer, &size)) {
        if (which == TokenOwner)
            result = sid_text(((TOKEN_OWNER *)answer)->Owner);
        else if (which == TokenUser)
            result = sid_text(((TOKEN_USER *)answer)->User.Sid);
        else if (which == TokenIntegrityLevel)
            result = sid_text(((TOKEN_MANDATORY_LABEL *)answer)->Label.Sid);
    }
    CloseHandle(token);
    return result;
}

const char local_system[] = "S-1-5-18";

// The descriptor CreateDirectoryW received, kept in self-relative form.
std::vector<BYTE> created_with;
int directory_creations;

BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    directory_creations++;
    created_with.clear();
    if (security != NULL && security->lpSecurityDescriptor != NULL) {
        DWORD size = 0;
        MakeSelfRelativeSD(security->lpSecurityDescriptor, NULL, &size);
        created_with.resize(size);
        if (!MakeSelfRelativeSD(security->lpSecurityDescriptor, created_with.data(), &size))
            created_with.clear();
    }
    return CreateDirectoryW(path, security);
}

BOOL WINAPI failing_token_information(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

DWORD WINAPI failing_security_info(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID *, PSID *, PACL *, PACL *,
                                   PSECURITY_DESCRIPTOR *)
{
    return ERROR_NOT_SUPPORTED;
}

struct ace_summary {
    BYTE type;
    BYTE flags;
    DWORD mask;
    std::string sid;
};

std::vector<ace_summary> aces_of(PACL acl)
{
    std::vector<ace_summary> aces;
    for (DWORD i = 0; acl != NULL && i < acl->AceCount; i++) {
        ACE_HEADER *header = NULL;
        if (!GetAce(acl, i, (void **)&header))
            break;
        // Allowed and label ACEs share the layout: header, mask, SID.
        ACCESS_ALLOWED_ACE *ace = (ACCESS_ALLOWED_ACE *)header;
        aces.push_back({header->AceType, header->AceFlags, ace->Mask, sid_text(&ace->SidStart)});
    }
    return aces;
}

class PrivateDirectory : public testing::Test {
protected:
    std::unique_ptr<scratch_directory> scratch;
    std::wstring target;
    std::vector<std::wstring> links;

    void SetUp() override
    {
        scratch = std::make_unique<scratch_directory>(L"private");
        target = scratch->path + L"\\onefile_1_000000_AAAAAAAAAAA";
        set_target(target);
        forget_ensured_directories();
        launcher_state.target_created = false;
        launcher_state.remove_target_on_exit = true;
        directory_creations = 0;
        created_with.clear();
        platform.CreateDirectoryW = recording_create_directory;
    }
    void TearDown() override
    {
        platform_reset();
        process_end_cleanup = nullptr;
        release_verified_target_directory();
        forget_ensured_directories();
        launcher_state.target_created = false;
        launcher_state.remove_target_on_exit = false;
        for (const std::wstring &link : links)
            remove_unix_link(link);
        scratch.reset();
    }
    static void set_target(const std::wstring &path)
    {
        memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
        wcscpy(launcher_state.target_directory, path.c_str());
    }
};

TEST_F(PrivateDirectory, IsCreatedOwnedByTheTokensOwnerWithAProtectedDaclAndTheProcesssLabel)
{
    create_target_directory();

    ASSERT_TRUE(is_existing_directory(target));
    EXPECT_TRUE(launcher_state.target_created);
    ASSERT_EQ(directory_creations, 1);
    ASSERT_FALSE(created_with.empty()) << "created without a security descriptor";
    PSECURITY_DESCRIPTOR descriptor = created_with.data();
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor));

    PSID owner = NULL;
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    EXPECT_EQ(sid_text(owner), token_sid(TokenOwner));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the temp folder's entries would be inherited";

    BOOL present = FALSE;
    PACL dacl = NULL, sacl = NULL;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != NULL) << "a missing DACL grants everyone everything";
    std::vector<ace_summary> aces = aces_of(dacl);
    std::vector<std::string> granted;
    for (const ace_summary &ace : aces) {
        EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE) << ace.sid;
        EXPECT_EQ(ace.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << ace.sid;
        EXPECT_EQ(ace.mask, (DWORD)FILE_ALL_ACCESS) << ace.sid;
        granted.push_back(ace.sid);
    }
    EXPECT_EQ(granted, (std::vector<std::string>{token_sid(TokenOwner), local_system}));

    ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted));
    ASSERT_TRUE(present && sacl != NULL) << "no mandatory label";
    std::vector<ace_summary> labels = aces_of(sacl);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].type, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(labels[0].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(labels[0].mask, (DWORD)SYSTEM_MANDATORY_LABEL_NO_WRITE_UP);
    EXPECT_EQ(labels[0].sid, token_sid(TokenIntegrityLevel));

    // Registered: the unpacker's first ensure_directory asks nothing.
    EXPECT_TRUE(ensure_directory(target.c_str()));
    EXPECT_EQ(directory_creations, 1);
}

// Read back from the directory and from a file made in it: nobody but the
// owner and SYSTEM is granted anything. Under Wine what it reports is made
// from the Unix permissions (see the top of this file): the directory's
// permissions shut every other account out, which is what keeps them from
// the files too, since a new file there takes its permissions from the umask
// rather than from the directory. So the file, the protected flag, the owner
// and the label are checked only where the system keeps descriptors.
TEST_F(PrivateDirectory, ReadBackGrantsNobodyButTheOwnerAndSystem)
{
    create_target_directory();
    std::wstring file = target + L"\\main.dll";
    HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);

    std::vector<std::string> owners = {token_sid(TokenOwner), local_system};
    std::vector<std::wstring> paths = {target};
    if (running_under_wine())
        owners.push_back(token_sid(TokenUser));
    else
        paths.push_back(file);
    for (const std::wstring &path : paths) {
        PSID owner = NULL;
        PACL dacl = NULL, sacl = NULL;
        PSECURITY_DESCRIPTOR descriptor = NULL;
        ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                            LABEL_SECURITY_INFORMATION,
                                        &owner, NULL, &dacl, &sacl, &descriptor),
                  (DWORD)ERROR_SUCCESS);
        ASSERT_NE(dacl, nullptr) << narrow(path);
        for (const ace_summary &ace : aces_of(dacl)) {
            if (ace.type != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            EXPECT_NE(std::find(owners.begin(), owners.end(), ace.sid), owners.end())
                << narrow(path) << " grants " << std::hex << ace.mask << " to " << ace.sid;
        }
        if (!running_under_wine()) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            GetSecurityDescriptorControl(descriptor, &control, &revision);
            if (path == target) {
                EXPECT_TRUE(control & SE_DACL_PROTECTED);
            }
            EXPECT_EQ(sid_text(owner), token_sid(TokenOwner));
            std::vector<ace_summary> labels = aces_of(sacl);
            ASSERT_EQ(labels.size(), 1u) << narrow(path);
            EXPECT_EQ(labels[0].sid, token_sid(TokenIntegrityLevel));
        }
        LocalFree(descriptor);
    }
}

// The temp folder itself missing: made first, as the unpacking made it.
TEST_F(PrivateDirectory, AMissingTempFolderIsMadeFirst)
{
    std::wstring inner = scratch->path + L"\\not\\there\\onefile_1_000000_AAAAAAAAAAA";
    set_target(inner);
    create_target_directory();
    EXPECT_TRUE(is_existing_directory(inner));
    EXPECT_TRUE(launcher_state.target_created);
}

struct refused_creation_case {
    const char *name;
    // What stands at the target's path before the launcher creates it.
    enum { directory, link_to_outside, file } there;
};

void PrintTo(const refused_creation_case &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedCreation : public PrivateDirectory, public testing::WithParamInterface<refused_creation_case> {};

// Someone else's directory (or a link, or a file) where the target goes: the
// open failure naming the target, status 2, nothing written into it, and the
// failed start's cleanup leaves it alone, since this process did not make it.
TEST_P(RefusedCreation, EndsWithTheOpenFailureAndLeavesWhatIsThere)
{
    std::wstring outside = scratch->path + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), NULL));
    HANDLE made = CreateFileW((outside + L"\\theirs.dll").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    CloseHandle(made);
    switch (GetParam().there) {
    case refused_creation_case::directory:
        ASSERT_TRUE(MoveFileW(outside.c_str(), target.c_str()));
        outside = target;
        break;
    case refused_creation_case::link_to_outside:
        ASSERT_TRUE(make_unix_link(outside, target));
        links.push_back(target);
        break;
    case refused_creation_case::file:
        made = CreateFileW(target.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        CloseHandle(made);
        break;
    }
    std::map<std::wstring, std::string> before = tree_below(outside);
    process_end_cleanup = remove_target_after_failed_start;

    captured_stream error(2);
    process_end_record end = run_catching_end([] { create_target_directory(); });
    std::string report = error.finish();

    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.abnormal);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(without_carriage_returns(report), "Error, failed to open '" + narrow(target) + "' for writing.\n");
    EXPECT_FALSE(launcher_state.target_created);
    EXPECT_TRUE(tree_below(outside) == before) << "something was written or removed";
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "removed";
}

INSTANTIATE_TEST_SUITE_P(
    AlreadyThere, RefusedCreation,
    testing::Values(refused_creation_case{"directory", refused_creation_case::directory},
                    refused_creation_case{"link_to_a_directory", refused_creation_case::link_to_outside},
                    refused_creation_case{"file", refused_creation_case::file}),
    [](const testing::TestParamInfo<refused_creation_case> &info) { return std::string(info.param.name); });

TEST_F(PrivateDirectory, ATokenThatCannotBeAskedEndsWithTheOpenFailureBeforeAnythingIsMade)
{
    platform.GetTokenInformation = failing_token_information;
    captured_stream error(2);
    process_end_record end = run_catching_end([] { create_target_directory(); });
    std::string report = error.finish();
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(without_carriage_returns(report), "Error, failed to open '" + narrow(target) + "' for writing.\n");
    EXPECT_EQ(directory_creations, 0);
    EXPECT_FALSE(is_existing_directory(target));
}

// ---- the relaunched copy's check -------------------------------------------

std::string load_refusal(DWORD code)
{
    return "Error, load DLL. ([Error " + std::to_string(code) + "] " + system_error_text(code) + ")\n";
}

struct copy_check_case {
    const char *name;
    enum { ours, missing, file, link_to_directory, another_account, owner_unreadable } there;
    DWORD refused_with;  // 0: accepted
};

void PrintTo(const copy_check_case &c, std::ostream *os)
{
    *os << c.name;
}

class CopyCheck : public PrivateDirectory, public testing::WithParamInterface<copy_check_case> {};

TEST_P(CopyCheck, LoadsOnlyFromTheDirectoryTheFreshLauncherMade)
{
    const copy_check_case &c = GetParam();
    std::wstring elsewhere = scratch->path + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), NULL));
    switch (c.there) {
    case copy_check_case::ours:
    case copy_check_case::owner_unreadable:
        create_target_directory();
        break;
    case copy_check_case::missing:
        break;
    case copy_check_case::file: {
        HANDLE made = CreateFileW(target.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        CloseHandle(made);
        break;
    }
    case copy_check_case::link_to_directory:
        ASSERT_TRUE(make_unix_link(elsewhere, target));
        links.push_back(target);
        break;
    case copy_check_case::another_account:
        ASSERT_TRUE(CreateDirectoryW(target.c_str(), NULL));
        if (!give_to_another_account(target))
            GTEST_SKIP() << "cannot give the directory to another account here (chown needs root)";
        break;
    }
    if (c.there == copy_check_case::owner_unreadable)
        platform.GetSecurityInfo = failing_security_info;
    captured_stream error(2);
    process_end_record end = run_catching_end([] { verify_target_directory(); });
    std::string report = error.finish();

    if (c.refused_with == 0) {
        EXPECT_FALSE(end.ended) << report;
        // Held open without delete sharing: it cannot be swapped now.
        EXPECT_FALSE(MoveFileW(target.c_str(), (elsewhere + L"\\swapped").c_str()));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    } else {
        EXPECT_TRUE(end.ended);
        EXPECT_EQ(end.status, 2);
        EXPECT_EQ(without_carriage_returns(report), load_refusal(c.refused_with));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CopyCheck,
    testing::Values(copy_check_case{"made_by_the_fresh_launcher", copy_check_case::ours, 0},
                    copy_check_case{"missing", copy_check_case::missing, ERROR_FILE_NOT_FOUND},
                    copy_check_case{"a_file", copy_check_case::file, ERROR_DIRECTORY},
                    copy_check_case{"a_link_to_a_directory", copy_check_case::link_to_directory,
                                    ERROR_CANT_ACCESS_FILE},
                    copy_check_case{"another_accounts", copy_check_case::another_account, ERROR_ACCESS_DENIED},
                    copy_check_case{"owner_unreadable", copy_check_case::owner_unreadable, ERROR_NOT_SUPPORTED}),
    [](const testing::TestParamInfo<copy_check_case> &info) { return std::string(info.param.name); });

// ---- end to end: a relaunched copy pointed at a planted directory ---------

// A relaunched copy of fault_wait.exe computes its target directory from the
// handshake variables, which a process of the same user can set: here they
// name a live fresh launcher (the parent check passes) and tokens whose
// directory the test planted, with a main.dll in it that reports when it
// runs. Only a directory of the account's own may be loaded from; a link to
// the planted DLL, or a directory another account made, is refused before
// anything is loaded.
struct planted_case {
    const char *name;
    enum { link_to_a_directory, another_accounts, accounts_own } planted;
    DWORD refused_with;  // 0: the planted DLL runs
};

void PrintTo(const planted_case &c, std::ostream *os)
{
    *os << c.name;
}

class PlantedTarget : public testing::TestWithParam<planted_case> {
protected:
    std::unique_ptr<scratch_directory> scratch;
    std::wstring temp, planted;
    HANDLE ready = NULL, go = NULL;
    std::thread fresh_launcher;
    DWORD parent_id = 0;

    static std::wstring fixture(const wchar_t *name) { return current_directory() + L"\\" + name; }

    static process_options with_temp(const std::wstring &temp)
    {
        process_options options;
        options.timeout_ms = 60000;
        options.set_environment = {{L"TMP", temp}, {L"TEMP", temp}};
        return options;
    }

    static std::wstring unique_name(const wchar_t *what)
    {
        return L"ombrix_planted_" + std::wstring(what) + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
               std::to_wstring(GetTickCount());
    }

    void SetUp() override
    {
        scratch = std::make_unique<scratch_directory>(L"planted");
        temp = scratch->path + L"\\temp";
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), NULL));
        std::wstring ready_name = unique_name(L"ready"), go_name = unique_name(L"go");
        ready = CreateEventW(NULL, TRUE, FALSE, ready_name.c_str());
        go = CreateEventW(NULL, TRUE, FALSE, go_name.c_str());
        std::wstring info = scratch->path + L"\\parent.txt";
        process_options options = with_temp(temp);
        options.unset_environment = {L"OMBRIX_ONEFILE_PARENT", L"OMBRIX_ONEFILE_RANDOM", L"OMBRIX_ONEFILE_TIME_US"};
        fresh_launcher = std::thread([info, ready_name, go_name, options] {
            run_process(fixture(L"fault_wait.exe"), {L"wait", info, ready_name, go_name}, options);
        });
        ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << "the fresh launcher's copy never reported";
        // Its target directory's name starts with the fresh launcher's id.
        std::string bytes = read_whole_file(info);
        std::wstring text((const wchar_t *)bytes.data(), bytes.size() / sizeof(wchar_t));
        size_t at = text.find(L"\\onefile_");
        ASSERT_NE(at, std::wstring::npos);
        parent_id = wcstoul(text.c_str() + at + 9, NULL, 10);
        ASSERT_NE(parent_id, 0u);
        planted = temp + L"\\onefile_" + std::to_wstring(parent_id) + L"_000000_AAAAAAAAAAA";
    }

    void TearDown() override
    {
        if (go != NULL)
            SetEvent(go);
        if (fresh_launcher.joinable())
            fresh_launcher.join();
        CloseHandle(ready);
        CloseHandle(go);
        DWORD attributes = GetFileAttributesW(planted.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            remove_unix_link(planted);
        scratch.reset();
    }
};

TEST_P(PlantedTarget, IsLoadedFromOnlyIfItIsTheAccountsOwnDirectory)
{
    const planted_case &c = GetParam();
    // The planted main.dll: the fault application, which writes its report
    // file first thing, so any run of it shows.
    std::wstring planted_dll_home = c.planted == planted_case::link_to_a_directory ? scratch->path + L"\\elsewhere"
                                                                                   : planted;
    ASSERT_TRUE(CreateDirectoryW(planted_dll_home.c_str(), NULL));
    ASSERT_TRUE(CopyFileW(fixture(L"fault_app.dll").c_str(), (planted_dll_home + L"\\main.dll").c_str(), FALSE));
    if (c.planted == planted_case::link_to_a_directory) {
        ASSERT_TRUE(make_unix_link(planted_dll_home, planted));
    }
    if (c.planted == planted_case::another_accounts && !give_to_another_account(planted))
        GTEST_SKIP() << "cannot give the directory to another account here";

    std::wstring report = scratch->path + L"\\planted-ran.txt";
    std::wstring ready_name = unique_name(L"planted_ready"), go_name = unique_name(L"planted_go");
    HANDLE planted_ready = CreateEventW(NULL, TRUE, FALSE, ready_name.c_str());
    HANDLE planted_go = CreateEventW(NULL, TRUE, TRUE, go_name.c_str());  // returns at once if it runs
    process_options options = with_temp(temp);
    options.set_environment.push_back({L"OMBRIX_ONEFILE_PARENT", std::to_wstring(parent_id)});
    options.set_environment.push_back({L"OMBRIX_ONEFILE_TIME_US", L"000000"});
    options.set_environment.push_back({L"OMBRIX_ONEFILE_RANDOM", L"AAAAAAAAAAA"});
    process_result r = run_process(fixture(L"fault_wait.exe"), {L"wait", report, ready_name, go_name}, options);
    CloseHandle(planted_ready);
    CloseHandle(planted_go);

    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timed_out);
    if (c.refused_with == 0) {
        EXPECT_EQ(r.exit_code, 23u) << r.standard_output << r.standard_error;
        EXPECT_NE(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES) << "the DLL did not run";
    } else {
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(without_carriage_returns(r.standard_error), load_refusal(c.refused_with));
        EXPECT_EQ(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES) << "the planted DLL ran";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, PlantedTarget,
    testing::Values(
        planted_case{"link_to_a_directory", planted_case::link_to_a_directory, ERROR_CANT_ACCESS_FILE},
        planted_case{"another_accounts_directory", planted_case::another_accounts, ERROR_ACCESS_DENIED},
        // The same account's own directory is loaded from: the account can
        // write its own temp folder anyway. Shows the set-up above reaches
        // the load, so the refusals are the check's doing.
        planted_case{"the_accounts_own_directory", planted_case::accounts_own, 0}),
    [](const testing::TestParamInfo<planted_case> &info) { return std::string(info.param.name); });

}  // namespace
