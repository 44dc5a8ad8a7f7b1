// Entry name checks. A name is refused when any component is empty, "." or
// "..", ends in a dot or a space (Windows strips those, so the file would
// unpack under another name), holds a character Windows forbids in names,
// or is a reserved device name; when the path is not valid UTF-8; or when it
// is too long for the launcher's name buffer. Checks work on UTF-16 units,
// as Windows itself does.
#include "packer/entry_names.h"

#include <stdio.h>
#include <wctype.h>

#include <map>

#include "packer/payload_writer.h"

static const char16_t forbidden_characters[] = u"<>:\"/\\|?*";

static const char *const reserved_device_names[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

static char16_t ascii_upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? (char16_t)(c - u'a' + u'A') : c;
}

static bool is_reserved_device_name(const std::u16string &component)
{
    // The device name counts with or without an extension, and Windows
    // ignores spaces before the extension ("CON .txt").
    std::u16string stem = component.substr(0, component.find(u'.'));
    while (!stem.empty() && stem.back() == u' ')
        stem.pop_back();
    for (const char *reserved : reserved_device_names) {
        size_t i = 0;
        while (reserved[i] != 0 && i < stem.size() && ascii_upper(stem[i]) == (char16_t)reserved[i])
            i++;
        if (reserved[i] == 0 && i == stem.size())
            return true;
    }
    // Windows also takes COM and LPT with a superscript one, two or three
    // as devices.
    if (stem.size() == 4 && (stem[3] == u'\u00B9' || stem[3] == u'\u00B2' || stem[3] == u'\u00B3')) {
        std::u16string prefix = {ascii_upper(stem[0]), ascii_upper(stem[1]), ascii_upper(stem[2])};
        if (prefix == u"COM" || prefix == u"LPT")
            return true;
    }
    return false;
}

static std::string describe(char16_t c)
{
    char text[32];
    if (c >= 0x20 && c < 0x7F)
        snprintf(text, sizeof text, "'%c'", (char)c);
    else
        snprintf(text, sizeof text, "U+%04X", (unsigned)c);
    return text;
}

static std::vector<std::u16string> split(const std::u16string &text, char16_t separator)
{
    std::vector<std::u16string> parts(1);
    for (char16_t c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

bool make_entry_name(const std::string &relative_path, std::u16string *name, std::string *reason)
{
    std::u16string units;
    if (!utf8_to_utf16(relative_path, &units)) {
        *reason = "the name is not valid UTF-8";
        return false;
    }
    // Components are separated by '/' here (the host's separator).
    std::vector<std::u16string> components = split(units, u'/');
    for (const std::u16string &component : components) {
        if (component.empty()) {
            *reason = "the name has an empty component";
            return false;
        }
        if (component == u"." || component == u"..") {
            *reason = "the name has a '.' or '..' component";
            return false;
        }
        if (component.back() == u'.' || component.back() == u' ') {
            *reason = "a component ends in a dot or a space, which Windows drops";
            return false;
        }
        for (char16_t c : component) {
            if (c < 0x20 || std::u16string(forbidden_characters).find(c) != std::u16string::npos) {
                *reason = "the name holds " + describe(c) + ", which Windows forbids in names";
                return false;
            }
        }
        if (is_reserved_device_name(component)) {
            *reason = "a component is a reserved device name";
            return false;
        }
    }
    name->clear();
    for (size_t i = 0; i < components.size(); i++) {
        if (i > 0)
            name->push_back(u'\\');
        *name += components[i];
    }
    if (name->size() > max_entry_name_units) {
        *reason = "the name has " + std::to_string(name->size()) + " UTF-16 units; at most " +
                  std::to_string(max_entry_name_units) + " fit";
        return false;
    }
    return true;
}

// Windows compares names without regard to case by upper-casing each UTF-16
// unit; towupper (under a UTF-8 locale) stands in for its table.
static std::u16string folded(const std::string &path)
{
    std::u16string units;
    utf8_to_utf16(path, &units);
    for (char16_t &c : units) {
        if (c < 0xD800 || c > 0xDFFF)
            c = (char16_t)towupper((wint_t)c);
    }
    return units;
}

std::vector<std::string> find_case_clashes(const std::vector<std::string> &relative_paths)
{
    std::vector<std::string> clashes;
    std::map<std::u16string, std::string> files;
    std::map<std::u16string, std::string> directories;
    for (const std::string &path : relative_paths) {
        std::u16string key = folded(path);
        auto seen = files.find(key);
        if (seen != files.end() && seen->second != path)
            clashes.push_back("'" + seen->second + "' and '" + path + "' differ only in case");
        files.emplace(key, path);
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            std::string directory = path.substr(0, slash);
            directories.emplace(folded(directory), directory);
        }
    }
    for (const auto &file : files) {
        auto directory = directories.find(file.first);
        if (directory != directories.end())
            clashes.push_back("'" + file.second + "' is a file and also the directory '" + directory->second + "'");
    }
    return clashes;
}

bool equal_ignoring_case(const std::string &a, const std::string &b)
{
    return folded(a) == folded(b);
}
