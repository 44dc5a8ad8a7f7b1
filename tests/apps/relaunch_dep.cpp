// Supporting DLL of relaunch_dep_app: found only where the launcher looks
// for the main DLL's dependencies.
extern "C" __declspec(dllexport) int relaunch_dep_value(void)
{
    return 42;
}
