// The executable's GUI-subsystem entry. Kept in its own object, linked
// explicitly into every launcher executable: the C runtime's start-up code
// refers to wWinMain only after the launcher library has been scanned.
// The four parameters are not used: the argument count and vector come from
// the C runtime.
#include <windows.h>

#include "launcher/launcher_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    return launcher_main();
}
