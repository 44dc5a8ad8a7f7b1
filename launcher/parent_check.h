// parent_runs_same_executable: the parent check of decide_role, and its
// guard against a relaunch chain.
#pragma once

// True when OMBRIX_ONEFILE_PARENT names a live process of this same
// executable; false for every other answer, malformed values included. When
// the named process is this process's own creator (a fresh launcher names
// itself there before it starts its copy) but its executable cannot be
// checked, the process ends with the cause on standard error and status 2
// instead of taking the fresh role.
bool parent_runs_same_executable(void);
