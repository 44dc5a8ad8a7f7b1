// Test application for the in-process start: run_code keeps what it was
// given, so the test (in the same process) can compare it afterwards.
extern "C" {

static int recorded_count = -1;
static wchar_t **recorded_vector;
static const wchar_t *recorded_path;

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_dll_path)
{
    recorded_count = argc;
    recorded_vector = argv;
    recorded_path = main_dll_path;
    return 40 + argc;
}

__declspec(dllexport) int recorded_argument_count(void) { return recorded_count; }
__declspec(dllexport) wchar_t **recorded_argument_vector(void) { return recorded_vector; }
__declspec(dllexport) const wchar_t *recorded_main_dll_path(void) { return recorded_path; }
}
