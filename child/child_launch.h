// launch_child_and_wait: starts the relaunched copy, waits, cleans up and
// returns the copy's exit status.
#pragma once

int launch_child_and_wait(void);
