// The launcher's failure reports. Every failure is fatal and reported once,
// where it is detected, with a fixed text; none of these returns and none runs
// the cleanup of the target directory.
#pragma once

#include "launcher/wide_text.h"

// Message texts, used exactly as they stand.
#define MESSAGE_TEMPLATE_EXPANSION "Error, couldn't runtime expand spec '%ls'.\n"
#define MESSAGE_SIGNAL_HANDLER "Error, failed to register signal handler."
#define MESSAGE_NO_HEADER "Error, couldn't find attached data header."
#define MESSAGE_NO_MEMORY "Error, couldn't allocate memory."
#define MESSAGE_DECODE "Error, couldn't decode attached data."
#define MESSAGE_OPEN_FOR_WRITING "Error, failed to open '%ls' for writing.\n"
#define MESSAGE_UNPACK "Error, couldn't unpack file to target path."
#define MESSAGE_LOAD_DLL "Error, load DLL."
#define MESSAGE_NO_ENTRY_POINT "Error, DLL entry point not found."
#define MESSAGE_LAUNCH_CHILD "Error, couldn't launch child"
// A relaunched copy whose parent launcher's executable cannot be checked.
#define MESSAGE_PARENT_CHECK "Error, couldn't check the parent launcher's executable."

// Status of every reported failure.
const int failure_exit_status = 2;

// The text and a newline on standard output; status 2.
[[noreturn]] void exit_with_message(const char *text);
// "text ([Error code] system text)" on standard error; status 2. The code is
// the caller's GetLastError() value, taken right after the failing call.
[[noreturn]] void exit_with_system_error(const char *text, unsigned long code);
// The template-expansion message on standard error, then the abnormal end.
[[noreturn]] void abort_template_error(const wide_unit *template_text);
// The open-for-writing message with the path on standard error; status 2.
[[noreturn]] void exit_with_open_failure(const wide_unit *path);
