// Test application without run_code: a DLL that loads but exports only a
// differently named function.
extern "C" __declspec(dllexport) int run_code_missing(void)
{
    return 0;
}
