// greeting.dll: builds the demo's greeting line.
#define DEMO_GREETING_BUILD
#include "greeting.h"

#include <stdio.h>

DEMO_GREETING_API void greeting_for(const wchar_t *name, wchar_t *buffer, int capacity)
{
    _snwprintf(buffer, capacity, L"Hello, %ls! (this line comes from greeting.dll)", name);
    buffer[capacity - 1] = 0;
}
