// Test application that imports relaunch_dep.dll; run_code returns the
// dependency's value (42), so a run that got this far found it.
extern "C" __declspec(dllimport) int relaunch_dep_value(void);

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *)
{
    return relaunch_dep_value();
}
