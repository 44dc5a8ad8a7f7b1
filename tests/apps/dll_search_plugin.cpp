// dll_search_plugin.dll, built twice: PLUGIN_ORIGIN 1 for the copy that
// ships in the archive, 2 for the one planted beside the executable.
extern "C" __declspec(dllexport) int plugin_origin(void)
{
    return PLUGIN_ORIGIN;
}
