// The target directory as a place only this user can write: created by the
// fresh launcher itself, exclusively and with explicit security, and checked
// by the relaunched copy before it loads anything from it.
#pragma once

// Fresh launcher, before the first entry is written. Creates
// target_directory, which must not exist yet, owned by the token's owner,
// with a protected DACL granting full control to that owner and SYSTEM only,
// inherited by everything below, and a mandatory label at the process's own
// integrity level that bars writes from below it. Missing ancestors (a temp
// folder that does not exist) are made as ensure_parent_directories makes
// them. On success sets launcher_state.target_created and registers the
// directory with ensure_directory's registry. A directory already there
// (anyone's) or any other failure ends the process with the open-failure
// message naming target_directory, status 2, with nothing written into it.
void create_target_directory(void);

// Relaunched copy, before the main DLL is loaded. Opens target_directory
// without following a link and keeps it open for the life of the process
// without delete sharing, so that it cannot be renamed or replaced while the
// application runs from it. Refuses with "Error, load DLL." and a system
// code (exit_with_system_error) when it cannot be opened, is a link, is not a
// directory or is not owned by the token's owner.
void verify_target_directory(void);

// For tests: closes the handle verify_target_directory keeps. The launcher
// itself never calls it.
void release_verified_target_directory(void);
