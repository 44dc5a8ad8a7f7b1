// wide_path and utf8_text over MultiByteToWideChar, WideCharToMultiByte and
// GetFullPathNameW.
#include "packer/windows_path.h"

#include <windows.h>

namespace {

// Paths shorter than this many units go to the calls as they are. Below
// MAX_PATH by the room a call may add (CreateDirectoryW allows 248 units,
// leaving space for an 8.3 file name).
const size_t plain_path_units = 240;

const wchar_t extended_prefix[] = L"\\\\?\\";
const wchar_t extended_unc_prefix[] = L"\\\\?\\UNC\\";

std::wstring extended(const std::wstring &path)
{
    if (path.compare(0, 4, extended_prefix) == 0)
        return path;
    DWORD units = GetFullPathNameW(path.c_str(), 0, NULL, NULL);
    if (units == 0)
        return path;
    std::wstring full(units, L'\0');
    units = GetFullPathNameW(path.c_str(), units, &full[0], NULL);
    if (units == 0 || units >= full.size())
        return path;
    full.resize(units);
    // The extended form takes no '/' and no "." or ".." components; the
    // full path has none left.
    if (full.compare(0, 2, L"\\\\") == 0)
        return extended_unc_prefix + full.substr(2);
    return extended_prefix + full;
}

}  // namespace

std::wstring wide_path(const std::string &path)
{
    if (path.empty())
        return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), (int)path.size(), NULL, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide((size_t)units, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), (int)path.size(), &wide[0], units);
    if (wide.find(L'\0') != std::wstring::npos)
        return std::wstring();
    return wide.size() < plain_path_units ? wide : extended(wide);
}

std::string utf8_text(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    if (bytes <= 0)
        return std::string();
    std::string utf8((size_t)bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &utf8[0], bytes, NULL, NULL);
    return utf8;
}

std::string windows_error_text(unsigned long code)
{
    wchar_t *text = NULL;
    DWORD units = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 NULL, code, 0, (wchar_t *)&text, 0, NULL);
    std::wstring message = units > 0 && text != NULL ? std::wstring(text, units) : std::wstring();
    LocalFree(text);
    // The system's texts end in a line break.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    std::string number = "error " + std::to_string(code);
    return message.empty() ? number : utf8_text(message) + " (" + number + ")";
}
