// start_application_in_process: the relaunched copy loads the main DLL from
// the target directory and calls its run_code.
#pragma once

int start_application_in_process(void);
