// launch_child_and_wait: starts the relaunched copy, waits, cleans up and
// returns the copy's exit status, or STATUS_CONTROL_C_EXIT when a console
// event's cleanup stopped the copy. A console event that came before the
// copy was started ends the process instead, the copy never having run.
#pragma once

int launch_child_and_wait(void);
