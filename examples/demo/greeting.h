// greeting.dll: the demo's supporting DLL. demo.dll imports it, so the
// launcher has to find it in the unpacked folder, beside the main DLL.
#pragma once

#ifdef DEMO_GREETING_BUILD
#define DEMO_GREETING_API extern "C" __declspec(dllexport)
#else
#define DEMO_GREETING_API extern "C" __declspec(dllimport)
#endif

// A greeting for name, written into buffer (capacity in wide characters).
DEMO_GREETING_API void greeting_for(const wchar_t *name, wchar_t *buffer, int capacity);
