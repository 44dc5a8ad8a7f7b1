// Stands for a main.dll that someone else placed in a folder of their
// choosing: run_code returns 66, so a run that loaded it shows.
extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *)
{
    return 66;
}
