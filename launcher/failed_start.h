// remove_target_after_failed_start: what a fresh launcher leaves when it
// ends with a failure after creating its target directory: nothing.
#pragma once

// The process-end cleanup launcher_main installs (process_end_cleanup). Runs
// after the failure's message, keeps the status: closes the entry file a
// failed write left open, stops a copy if one runs and removes the target
// directory, if this process created it; then marks the unpacking stopped.
void remove_target_after_failed_start(void);
