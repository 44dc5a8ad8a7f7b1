// Owns create_target_directory and verify_target_directory, the process's
// token handle and the security descriptor the target directory is created
// with (process-wide buffers, main thread only).
//
// Why: the temp folder may be shared (C:\Temp), and an elevated run shares
// the user's temp folder with the user's normal processes. A directory that
// inherits the temp folder's permissions, or one that is already there, lets
// anyone who can write it swap a DLL in before the copy loads it.
#include "paths/private_directory.h"

#include <windows.h>
#include <aclapi.h>

#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/platform.h"
#include "paths/directory_creation.h"
#include "paths/link_check.h"

// Room for the token's answers: the fixed part and one SID of the largest
// size the system allows.
static const DWORD token_answer_bytes = sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE;
// Two ACEs (the owner's, SYSTEM's) and one label ACE, each with the largest SID.
static const DWORD dacl_bytes = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);
static const DWORD sacl_bytes = sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + SECURITY_MAX_SID_SIZE;
// Inherited by every file and directory below.
static const DWORD inherit_to_everything = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// S-1-5-18, the local system account.
static const struct {
    BYTE revision;
    BYTE sub_authority_count;
    BYTE authority[6];
    DWORD sub_authority[1];
} local_system_sid = {SID_REVISION, 1, {0, 0, 0, 0, 0, 5}, {SECURITY_LOCAL_SYSTEM_RID}};

static HANDLE process_token;
// The target directory as the relaunched copy checked it, held open.
static HANDLE verified_target = INVALID_HANDLE_VALUE;
static union {
    TOKEN_OWNER owner;
    BYTE bytes[token_answer_bytes];
} token_owner;
static union {
    TOKEN_USER user;
    BYTE bytes[token_answer_bytes];
} token_user;
static union {
    TOKEN_MANDATORY_LABEL label;
    BYTE bytes[token_answer_bytes];
} token_integrity;
static union {
    ACL acl;
    BYTE bytes[dacl_bytes];
} private_dacl;
static union {
    ACL acl;
    BYTE bytes[sacl_bytes];
} private_sacl;
static SECURITY_DESCRIPTOR private_security;

// Asks the process's token; false with the reason in GetLastError.
static bool query_token(TOKEN_INFORMATION_CLASS information, void *answer, DWORD bytes)
{
    if (process_token == NULL && !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process_token)) {
        process_token = NULL;
        return false;
    }
    DWORD needed = 0;
    return platform.GetTokenInformation(process_token, information, answer, bytes, &needed) != FALSE;
}

// The SID every directory this process makes is owned by, or NULL with the
// reason in GetLastError. Wine reports a file's owner from the Unix account
// (the user's SID for the account Wine runs as, the anonymous logon for any
// other), and the token's owner it names is a group no file is ever owned
// by: there the user stands for the owner.
static PSID expected_owner(void)
{
    if (running_under_wine()) {
        if (!query_token(TokenUser, &token_user, sizeof token_user))
            return NULL;
        return token_user.user.User.Sid;
    }
    if (!query_token(TokenOwner, &token_owner, sizeof token_owner))
        return NULL;
    return token_owner.owner.Owner;
}

// Fills private_security: owner, protected DACL, label. False if the token
// cannot be asked or the descriptor cannot be built.
static bool build_private_security(void)
{
    if (!query_token(TokenOwner, &token_owner, sizeof token_owner) ||
        !query_token(TokenIntegrityLevel, &token_integrity, sizeof token_integrity))
        return false;
    PSID owner = token_owner.owner.Owner;
    PSID system = (PSID)&local_system_sid;
    PSID integrity = token_integrity.label.Label.Sid;
    if (!InitializeSecurityDescriptor(&private_security, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&private_security, owner, FALSE))
        return false;
    // Full control for the owner (for an elevated administrator that is
    // the Administrators group) and SYSTEM, nobody else; protected, so
    // nothing of the temp folder's own entries is inherited.
    if (!InitializeAcl(&private_dacl.acl, dacl_bytes, ACL_REVISION) ||
        !AddAccessAllowedAceEx(&private_dacl.acl, ACL_REVISION, inherit_to_everything, FILE_ALL_ACCESS, owner))
        return false;
    if (!EqualSid(owner, system) &&
        !AddAccessAllowedAceEx(&private_dacl.acl, ACL_REVISION, inherit_to_everything, FILE_ALL_ACCESS, system))
        return false;
    if (!SetSecurityDescriptorDacl(&private_security, TRUE, &private_dacl.acl, FALSE) ||
        !SetSecurityDescriptorControl(&private_security, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    // The process's own level, never lower: an elevated launcher's files
    // cannot be written by the user's normal processes, whatever the DACL.
    if (!InitializeAcl(&private_sacl.acl, sacl_bytes, ACL_REVISION) ||
        !AddMandatoryAce(&private_sacl.acl, ACL_REVISION, inherit_to_everything, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
                         integrity) ||
        !SetSecurityDescriptorSacl(&private_security, TRUE, &private_sacl.acl, FALSE))
        return false;
    return true;
}

void create_target_directory(void)
{
    const wide_unit *target = launcher_state.target_directory;
    if (!build_private_security())
        exit_with_open_failure(target);
    SECURITY_ATTRIBUTES security = {sizeof security, &private_security, FALSE};
    // Exclusive: a directory already there, whoever made it, fails with
    // ERROR_ALREADY_EXISTS and is neither used nor written into.
    if (!platform.CreateDirectoryW(target, &security)) {
        DWORD error = GetLastError();
        if (error != ERROR_PATH_NOT_FOUND)
            exit_with_open_failure(target);
        ensure_parent_directories(target);
        if (!platform.CreateDirectoryW(target, &security))
            exit_with_open_failure(target);
    }
    launcher_state.target_created = true;
    register_directory(target);
}

// exit_with_system_error with "Error, load DLL." and code.
[[noreturn]] static void refuse_load(DWORD code)
{
    exit_with_system_error(MESSAGE_LOAD_DLL, code);
}

void verify_target_directory(void)
{
    const wide_unit *target = launcher_state.target_directory;
    // No delete sharing: while this handle is open the directory cannot be
    // renamed, deleted or replaced. It is never closed. (Sharing binds only
    // handles with data access, hence the listing right.)
    HANDLE directory = platform.CreateFileW(target, FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (directory == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        refuse_load(error);
    }
    verified_target = directory;

    DWORD attributes = opened_path_attributes(directory, target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        refuse_load(error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        refuse_load(ERROR_CANT_ACCESS_FILE);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        refuse_load(ERROR_DIRECTORY);

    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD result = platform.GetSecurityInfo(directory, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL,
                                            NULL, NULL, &descriptor);
    if (result != ERROR_SUCCESS)
        refuse_load(result);
    PSID expected = expected_owner();
    if (expected == NULL) {
        DWORD error = GetLastError();
        refuse_load(error);
    }
    // Someone else's directory in its place: not the one the fresh
    // launcher made. The descriptor is not released (the process ends or
    // becomes the application).
    if (owner == NULL || !EqualSid(owner, expected))
        refuse_load(ERROR_ACCESS_DENIED);
}

void release_verified_target_directory(void)
{
    if (verified_target != INVALID_HANDLE_VALUE)
        CloseHandle(verified_target);
    verified_target = INVALID_HANDLE_VALUE;
}
