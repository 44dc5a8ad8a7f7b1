// windows_path: the one place where ombrix-pack's UTF-8 texts meet the
// wide Win32 calls on Windows. Paths stay UTF-8 everywhere else; they are
// converted here, at the call, and turned into extended-length form when
// they are too long for the plain one.
#pragma once

#include <string>

// UTF-16 for the wide calls. A path of MAX_PATH units or more becomes an
// absolute extended-length path ("\\?\C:\..." or "\\?\UNC\server\..."),
// which the calls take up to 32,767 units long whatever the system's
// long-path setting. Empty for text that is not UTF-8.
std::wstring wide_path(const std::string &path);

// UTF-8 from UTF-16 (arguments, names the system hands back). Unpaired
// surrogates, which no UTF-8 text holds, become U+FFFD.
std::string utf8_text(const std::wstring &text);

// The system's text for an error code (GetLastError), with the code:
// "Access is denied. (error 5)".
std::string windows_error_text(unsigned long code);
