// Owns decide_role: the role taken on the parent check's answer
// (parent_check.cpp), the fresh launcher's handshake variables, and the
// expansion of target_directory, which both roles compute alike. The two
// processes share nothing but the environment the copy inherits.
#include "launcher/roles.h"

#include <windows.h>

#include <stdio.h>

#include "child/console_cleanup.h"
#include "launcher/error_reporting.h"
#include "launcher/launcher_state.h"
#include "launcher/parent_check.h"
#include "launcher/process_end.h"
#include "paths/environment.h"
#include "paths/path_template.h"
#include "paths/text_widening.h"

static const wide_unit default_target_template[] = WIDE("{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");

// Room for the process id as "%ld", narrow and widened.
static const size_t process_id_text_capacity = 128;

static void publish_own_process_id(void)
{
    char narrow[process_id_text_capacity];
    int length = snprintf(narrow, sizeof narrow, "%ld", (long)GetCurrentProcessId());
    if (length < 0 || (size_t)length >= sizeof narrow)
        end_process_abnormally();
    wide_unit wide[process_id_text_capacity];
    widen_narrow_text(wide, process_id_text_capacity, narrow);
    set_env_wide("OMBRIX_ONEFILE_PARENT", wide);
}

static void expand_target_directory(void)
{
    if (!expand_path_template(launcher_state.target_directory, default_target_template, target_path_capacity))
        abort_template_error(default_target_template);
}

void decide_role(void)
{
    if (parent_runs_same_executable()) {
        // The relaunched copy: the inherited tokens give the parent's
        // directory. No variable changes, no console handler.
        expand_target_directory();
        launcher_state.run_in_process = true;
        return;
    }

    // Fresh: drop tokens inherited from an earlier run so that the expansion
    // draws new ones, and name this process as the parent of the copy.
    set_env_wide("OMBRIX_ONEFILE_START", NULL);
    set_env_wide("OMBRIX_ONEFILE_TIME_US", NULL);
    set_env_wide("OMBRIX_ONEFILE_RANDOM", NULL);
    publish_own_process_id();
    expand_target_directory();
    // Only now: the handler's thread must never see a partial target path.
    if (!install_console_handler())
        exit_with_message(MESSAGE_SIGNAL_HANDLER);
}
