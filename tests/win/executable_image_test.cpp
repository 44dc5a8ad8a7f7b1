// The packed launcher executable as Windows sees it: the PE headers and the
// import table read from the file's own bytes, and the resources (icon group,
// icon images, manifest, version information) and the checksum read through
// the system's own APIs. The same checks run on an executable linked by
// ombrix-pack and on executables the executable writer made from the
// launcher image templates.
#include <windows.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "packer/icon_images.h"

namespace {

// Linked by fixtures_image.cmake; the manifest's name is the file's stem.
const wchar_t fixture_exe[] = L"image_check.exe";
// Serves as the first case's expected assemblyIdentity name, so it has to stay equal to the stem
// of fixture_exe above.
const char fixture_application_name[] = "image_check";
// The same payload and name linked a second time.
const wchar_t fixture_relinked_exe[] = L"image_check_relinked.exe";
// A folder packed with its own name and icon (fixtures_packed_folder.cmake);
// the icon's quadrants are red, green, blue and transparent.
const wchar_t packed_folder_exe[] = L"packed_folder.exe";
// Compared verbatim with the manifest's assemblyIdentity name in ManifestCarriesTheGivenName, so
// packing has to carry every character of this name into the manifest unchanged.
const char packed_folder_name[] = "Packed.Folder-App_1";
// The icon it was packed with, copied beside it.
const char packed_folder_icon[] = "packed_folder_icon.png";

// Every image the checks below run on, and what each should declare.
struct image_case {
    // Every test opens this path relative to the current directory: it is read as bytes, loaded as
    // a data module, checksummed and given to CreateActCtxW, and case_name also builds the test
    // name from it.
    const wchar_t *file;
    const char *application_name;
    // Compared with the optional header's Subsystem field: GUI for the windowed launchers and CUI
    // for the console one.
    WORD subsystem;
    // Decides whether an RT_VERSION entry belongs in the expected resource listing; when it is
    // false, a version resource in the file shows up as an extra entry and fails the listing test.
    bool has_version_information;
    const char *execution_level;  // the manifest's requestedExecutionLevel
    DWORD run_level;              // the same as the activation context reads it
};
// Each row becomes one instance of both ExecutableImage and ExecutableImageResources, so a new row
// brings header, import, checksum, activation-context, resource and manifest checks for that file.
const image_case image_cases[] = {
    {fixture_exe, fixture_application_name, IMAGE_SUBSYSTEM_WINDOWS_GUI, false, "asInvoker",
     ACTCTX_RUN_LEVEL_AS_INVOKER},
    // Written by ombrix-pack from raw payloads (fixtures_pack_tool.cmake).
    {L"written_windowed.exe", "Written.Windowed", IMAGE_SUBSYSTEM_WINDOWS_GUI, true, "asInvoker",
     ACTCTX_RUN_LEVEL_AS_INVOKER},
    {L"written_console.exe", "Written.Console", IMAGE_SUBSYSTEM_WINDOWS_CUI, false, "asInvoker",
     ACTCTX_RUN_LEVEL_AS_INVOKER},
    {L"written_elevated.exe", "Written.Elevated", IMAGE_SUBSYSTEM_WINDOWS_GUI, false, "highestAvailable",
     ACTCTX_RUN_LEVEL_HIGHEST_AVAILABLE},
};

// Names the case by its file in test listings and failures.
void PrintTo(const image_case &c, std::ostream *out)
{
    // Each UTF-16 unit is cut to a char, which prints the plain ASCII file names listed above as
    // written.
    for (const wchar_t *unit = c.file; *unit; ++unit)
        *out << (char)*unit;
}

// gtest parameter names may hold only letters, digits and underscores, so the name runs up to the
// first dot and every other character becomes '_'; for example written_windowed.exe gives
// written_windowed.
std::string case_name(const testing::TestParamInfo<image_case> &info)
{
    std::string name;
    for (const wchar_t *c = info.param.file; *c && *c != L'.'; ++c)
        name.push_back(isalnum(*c) ? (char)*c : '_');
    return name;
}

// The order matters: group entry i and image id i + 1 are expected to have size icon_sizes[i], and
// 256 goes into the one-byte width field as 0.
const int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};
// The group header's count, the group's byte size and the number of RT_ICON entries are all
// checked against this value.
const size_t icon_count = sizeof icon_sizes / sizeof icon_sizes[0];

// Gives an empty string when the file cannot be opened, and read_pe_image reports that as a
// missing fixture; binary mode leaves CR and LF bytes as they are.
std::string read_whole_file(const wchar_t *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// ---- PE file layout, read from the bytes with every offset bounds-checked.

template <class T>
const T *view_at(const std::string &file, uint64_t offset)
{
    // The size check is written as a subtraction after comparing offset with the size, so offset +
    // sizeof(T) can never overflow; for example, a 64-byte header at offset 40 of a 100-byte file
    // fails because 100 - 40 = 60 < 64.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return nullptr;
    // The pointer aims into file's own buffer, so it stays valid only while that string lives
    // unchanged.
    return reinterpret_cast<const T *>(file.data() + offset);
}

// nt points into the string given to read_pe_image, while the section headers are copied out of
// it; that string must outlive every use of nt.
struct pe_image {
    const IMAGE_NT_HEADERS64 *nt = nullptr;
    std::vector<IMAGE_SECTION_HEADER> sections;
};

// Fills image from file; *ok false (with a failed assertion) if the layout is broken.
void read_pe_image(const std::string &file, pe_image *image, bool *ok)
{
    *ok = false;
    // An ASSERT inside a void helper returns only from the helper, which is why *ok is cleared
    // first and set only at the very end; callers must check ok themselves.
    ASSERT_FALSE(file.empty()) << "the fixture is missing or empty";
    const IMAGE_DOS_HEADER *dos = view_at<IMAGE_DOS_HEADER>(file, 0);
    ASSERT_NE(dos, nullptr) << "file too short for a DOS header";
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    // e_lfanew is cast to unsigned, so a negative value turns into a large offset that view_at
    // rejects. The headers are always read in the 64-bit layout; the Magic check in the header
    // test catches a PE32 file.
    image->nt = view_at<IMAGE_NT_HEADERS64>(file, (uint32_t)dos->e_lfanew);
    ASSERT_NE(image->nt, nullptr) << "file too short for the NT headers";
    ASSERT_EQ(image->nt->Signature, IMAGE_NT_SIGNATURE);
    // The section table follows the optional header, whose size is taken from FileHeader rather
    // than from sizeof; for example, e_lfanew 0x80 + 24 + 240 puts the first section header at
    // 0x188.
    uint64_t first_section = (uint32_t)dos->e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                             image->nt->FileHeader.SizeOfOptionalHeader;
    for (unsigned i = 0; i < image->nt->FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER *section =
            view_at<IMAGE_SECTION_HEADER>(file, first_section + i * sizeof(IMAGE_SECTION_HEADER));
        // Every header is bounds-checked on its own, so a NumberOfSections larger than the file
        // can hold stops at the first header that would run past the end.
        ASSERT_NE(section, nullptr) << "section table runs past the end of the file";
        image->sections.push_back(*section);
    }
    *ok = true;
}

// File offset of an RVA, or 0 when no section's raw data holds it.
uint64_t file_offset_of(const pe_image &image, uint32_t rva)
{
    for (const IMAGE_SECTION_HEADER &s : image.sections) {
        // The subtraction form avoids overflow in VirtualAddress + SizeOfRawData. Only raw data
        // counts; for example, with a section at RVA 0x2000, raw data at 0x1000 and size 0x800,
        // RVA 0x2010 maps to 0x1010 and RVA 0x2900 maps to nothing.
        if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData)
            return (uint64_t)s.PointerToRawData + (rva - s.VirtualAddress);
    }
    // Callers treat a returned 0 as not found.
    return 0;
}

std::string lower_case(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

// The DLL names of the import directory, lower case.
std::vector<std::string> imported_dlls(const std::string &file, const pe_image &image)
{
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY &directory = image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    uint64_t offset = file_offset_of(image, directory.VirtualAddress);
    // An empty import directory, or one whose RVA lies in no section's raw data, yields no names
    // rather than a failure.
    if (directory.Size == 0 || offset == 0)
        return names;
    // The descriptor array ends with an all-zero entry. The loop stops on a Name of 0, on a
    // descriptor past the end of the file, or on a name RVA that maps to no raw data.
    for (;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR *entry = view_at<IMAGE_IMPORT_DESCRIPTOR>(file, offset);
        if (entry == nullptr || entry->Name == 0)
            break;
        uint64_t name_offset = file_offset_of(image, entry->Name);
        if (name_offset == 0)
            break;
        // The name is read up to its NUL; std::string keeps a terminator after its last byte, so
        // the read stops at the file's end at the latest. Lower-casing makes KERNEL32.dll compare
        // equal to kernel32.dll.
        names.push_back(lower_case(std::string(file.c_str() + name_offset)));
    }
    return names;
}

// ---- Resources through the system's loader.

std::string resource_key(const wchar_t *id)
{
    // Integer IDs become "#n" and string names are quoted, so the two kinds cannot collide in the
    // listing, and non-ASCII units become '?'; for example, MAKEINTRESOURCEW(14) gives #14.
    if (IS_INTRESOURCE(id))
        return "#" + std::to_string((unsigned)(uintptr_t)id);
    std::string narrow;
    for (; *id; ++id)
        narrow.push_back(*id < 0x80 ? (char)*id : '?');
    return "\"" + narrow + "\"";
}

// type -> name -> languages, as EnumResource{Types,Names,Languages}W report them.
typedef std::map<std::string, std::map<std::string, std::vector<WORD>>> resource_listing;

// One object is passed as the LONG_PTR context through all three callbacks. type_key and name_key
// hold the type and name being walked so on_language knows where to file each language; this works
// because each name's languages are enumerated before the next name or type replaces the keys.
struct enumeration {
    HMODULE module;
    resource_listing *listing;
    std::string type_key;
    std::string name_key;
};

// Adds each language reported for the current type and name; returning TRUE keeps the enumeration
// going.
BOOL CALLBACK on_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR context)
{
    enumeration *e = reinterpret_cast<enumeration *>(context);
    (*e->listing)[e->type_key][e->name_key].push_back(language);
    return TRUE;
}

BOOL CALLBACK on_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context)
{
    enumeration *e = reinterpret_cast<enumeration *>(context);
    e->name_key = resource_key(name);
    (*e->listing)[e->type_key][e->name_key];
    // The return value is ignored, so a failed language enumeration shows only as a missing
    // language in the listing.
    EnumResourceLanguagesW(module, type, name, on_language, context);
    return TRUE;
}

BOOL CALLBACK on_type(HMODULE module, LPWSTR type, LONG_PTR context)
{
    enumeration *e = reinterpret_cast<enumeration *>(context);
    e->type_key = resource_key(type);
    (*e->listing)[e->type_key];
    EnumResourceNamesW(module, type, on_name, context);
    return TRUE;
}

// Renders one line per type in the map's string order, such as "type #14: #1(0)". Comparing two
// such strings gives a failure message that shows both listings in full.
std::string describe(const resource_listing &listing)
{
    std::string text;
    for (const auto &type : listing) {
        text += "type " + type.first + ":";
        for (const auto &name : type.second) {
            text += " " + name.first + "(";
            for (size_t i = 0; i < name.second.size(); ++i)
                text += (i ? "," : "") + std::to_string(name.second[i]);
            text += ")";
        }
        text += "\n";
    }
    return text;
}

// This evaluates to 0, the language that every expected entry carries in the listing test.
const WORD neutral_language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
// The wide forms whatever UNICODE says.
const wchar_t *const resource_type_icon = MAKEINTRESOURCEW(3);
const wchar_t *const resource_type_group_icon = MAKEINTRESOURCEW(14);
const wchar_t *const resource_type_manifest = MAKEINTRESOURCEW(24);
const wchar_t *const resource_type_version = MAKEINTRESOURCEW(16);

// The bytes of a language-neutral resource; empty when there is none.
std::string resource_bytes(HMODULE module, const wchar_t *type, unsigned id)
{
    // Only the language-neutral entry is looked up, so a resource stored under another language
    // reads as empty here even though the listing would show it.
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), neutral_language);
    if (found == NULL)
        return std::string();
    HGLOBAL loaded = LoadResource(module, found);
    DWORD size = SizeofResource(module, found);
    // LockResource gives a pointer into the mapped module; the bytes are copied into the string,
    // so they stay valid after TearDown frees the module.
    const void *bytes = loaded ? LockResource(loaded) : NULL;
    if (bytes == NULL)
        return std::string();
    return std::string(static_cast<const char *>(bytes), size);
}

// The fixture loaded for its resources only: nothing of it runs.
class LoadedImage : public ::testing::Test {
protected:
    // This is virtual so derived fixtures can choose the file. SetUp runs after construction is
    // complete, so the override is the one called.
    virtual const wchar_t *image_name() const { return fixture_exe; }
    void SetUp() override
    {
        // Loaded as a data file and image resource, the executable is mapped without running its
        // entry point or resolving its imports, and the resource APIs can still read it.
        module = LoadLibraryExW(image_name(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // The error is saved at once, before the assertion's stream output can change it.
        DWORD error = GetLastError();
        ASSERT_NE(module, (HMODULE)NULL) << "cannot load the fixture as data, error " << error;
    }
    void TearDown() override
    {
        // module stays NULL when loading failed; a failed ASSERT ends only SetUp, and TearDown
        // still runs.
        if (module)
            FreeLibrary(module);
    }
    HMODULE module = NULL;
};

// PNG stores integers with the most significant byte first, so bytes 00 00 01 00 give 256. The
// caller has to make sure offset + 4 is within bytes.
uint32_t big_endian_32(const std::string &bytes, size_t offset)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// ---- A small namespace-aware XML reader, enough for a manifest: elements,
// attributes, text, comments and the XML declaration; no DTD.

struct xml_element {
    // Resolved from the prefix through the scope in force; it is empty for an element in no
    // namespace.
    std::string namespace_uri;
    std::string local_name;
    // Keyed by the name as written, prefix included. xmlns declarations never appear here because
    // element stores them in its scope instead.
    std::map<std::string, std::string> attributes;  // unprefixed attributes, by name
    // Text runs between child elements and comments are joined, so in <a>x<b/>y</a> the text of a
    // is "xy".
    std::string text;
    std::vector<xml_element> children;
};

// A recursive-descent reader that tracks its position in at. Each step returns false through fail
// on the first problem, and callers read error after document returns false.
struct xml_reader {
    explicit xml_reader(const std::string &document_text) : text(document_text) {}
    // This is a reference, so the string given to the constructor must outlive the reader; the
    // tests keep the manifest in a local that does.
    const std::string &text;
    size_t at = 0;
    std::string error;

    bool fail(const std::string &why)
    {
        // Only the first message is kept, with the offset where it happened, so later failures
        // cannot hide the cause.
        if (error.empty())
            error = why + " at offset " + std::to_string(at);
        return false;
    }
    // At the end of the text this compares an empty substring and returns false.
    bool starts_with(const char *prefix) const { return text.compare(at, strlen(prefix), prefix) == 0; }
    void skip_space()
    {
        while (at < text.size() && strchr(" \t\r\n", text[at]))
            ++at;
    }
    bool skip_past(const char *end)
    {
        // Moves just past the first occurrence of end; at the start of "<!-- x -->" with end
        // "-->", for example, it lands right after the comment.
        size_t found = text.find(end, at);
        if (found == std::string::npos)
            return fail(std::string("missing ") + end);
        at = found + strlen(end);
        return true;
    }
    // Comments, processing instructions and white space between markup.
    bool skip_misc()
    {
        // It loops because comments and processing instructions may follow one another with white
        // space between. The XML declaration is skipped as one of these processing instructions.
        for (;;) {
            skip_space();
            if (starts_with("<!--")) {
                if (!skip_past("-->"))
                    return false;
            } else if (starts_with("<?")) {
                if (!skip_past("?>"))
                    return false;
            } else {
                return true;
            }
        }
    }
    std::string name()
    {
        size_t start = at;
        // Stops at white space, '/', '>' or '='. A qualified name keeps its prefix and colon for
        // element to split later, and the result may be empty, which element checks for
        // attributes.
        while (at < text.size() && !strchr(" \t\r\n/>=", text[at]))
            ++at;
        return text.substr(start, at - start);
    }
    static std::string decode(const std::string &raw)
    {
        // Only these five named entities are replaced; any other '&' sequence is kept as written.
        static const std::pair<const char *, char> entities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        std::string out;
        for (size_t i = 0; i < raw.size();) {
            bool replaced = false;
            for (const auto &entity : entities) {
                // The output is built left to right and is never scanned again, so "&amp;lt;"
                // becomes "&lt;" rather than "<".
                if (raw.compare(i, strlen(entity.first), entity.first) == 0) {
                    out.push_back(entity.second);
                    i += strlen(entity.first);
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                out.push_back(raw[i++]);
        }
        return out;
    }

    // Reads one element at `at`; scope maps prefixes ("" for the default) to URIs.
    bool element(std::map<std::string, std::string> scope, xml_element *out)
    {
        // scope is a copy, so xmlns declarations made on this element reach its descendants
        // through the recursive calls but never its siblings or its parent.
        if (!starts_with("<"))
            return fail("expected an element");
        ++at;
        std::string qualified = name();
        std::vector<std::pair<std::string, std::string>> raw_attributes;
        for (;;) {
            skip_space();
            if (at >= text.size())
                return fail("unterminated start tag");
            if (text[at] == '/' || text[at] == '>')
                break;
            std::string attribute = name();
            skip_space();
            if (attribute.empty() || at >= text.size() || text[at] != '=')
                return fail("expected attribute=value");
            ++at;
            skip_space();
            // A value may open with either quote, and the same character closes it, so a value in
            // double quotes can hold an apostrophe.
            char quote = at < text.size() ? text[at] : 0;
            if (quote != '"' && quote != '\'')
                return fail("expected a quoted value");
            size_t end = text.find(quote, at + 1);
            if (end == std::string::npos)
                return fail("unterminated value");
            std::string value = decode(text.substr(at + 1, end - at - 1));
            at = end + 1;
            // Declarations are applied before the element's own prefix is resolved below, so an
            // element may declare the prefix it uses, as in <a:x xmlns:a="u">.
            if (attribute == "xmlns")
                scope[""] = value;
            else if (attribute.compare(0, 6, "xmlns:") == 0)
                scope[attribute.substr(6)] = value;
            else
                raw_attributes.push_back({attribute, value});
        }
        size_t colon = qualified.find(':');
        std::string prefix = colon == std::string::npos ? "" : qualified.substr(0, colon);
        // An element without a prefix takes the default namespace from scope. A prefix that no
        // enclosing element declared fails the read instead of matching nothing.
        if (!scope.count(prefix))
            return fail("undeclared prefix '" + prefix + "'");
        out->namespace_uri = scope[prefix];
        out->local_name = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
        // When an attribute repeats, its last value wins.
        for (const auto &attribute : raw_attributes)
            out->attributes[attribute.first] = attribute.second;

        // A self-closing element ends here with no text and no children.
        if (starts_with("/>")) {
            at += 2;
            return true;
        }
        ++at;  // '>'
        for (;;) {
            size_t text_start = at;
            // Everything up to the next '<' is text, decoded and appended to what came before.
            while (at < text.size() && text[at] != '<')
                ++at;
            out->text += decode(text.substr(text_start, at - text_start));
            if (at >= text.size())
                return fail("unterminated element " + qualified);
            // A comment inside content is skipped without ending the text, so the text on both
            // sides of it is joined.
            if (starts_with("<!--")) {
                if (!skip_past("-->"))
                    return false;
            } else if (starts_with("</")) {
                at += 2;
                // End tags are matched by the qualified name as written, prefix included, not by
                // the resolved namespace.
                if (name() != qualified)
                    return fail("mismatched end tag for " + qualified);
                skip_space();
                if (!starts_with(">"))
                    return fail("bad end tag");
                ++at;
                return true;
            } else {
                out->children.emplace_back();
                if (!element(scope, &out->children.back()))
                    return false;
            }
        }
    }

    bool document(xml_element *root)
    {
        // A UTF-8 byte order mark at the very start is skipped.
        if (starts_with("\xEF\xBB\xBF"))
            at += 3;
        std::map<std::string, std::string> scope;
        // Unprefixed elements start in no namespace until an xmlns attribute says otherwise, and
        // the xml prefix is bound from the outset.
        scope[""] = "";
        scope["xml"] = "http://www.w3.org/XML/1998/namespace";
        if (!skip_misc() || !element(scope, root) || !skip_misc())
            return false;
        // Only comments, processing instructions and white space may follow the root, so a second
        // root element fails here.
        return at == text.size() || fail("content after the root element");
    }
};

// Elements are matched by these exact URIs and never by prefix, so a manifest may use any prefixes
// it likes as long as they resolve to these.
const char asm_v1[] = "urn:schemas-microsoft-com:asm.v1";
const char asm_v3[] = "urn:schemas-microsoft-com:asm.v3";
const char compatibility_v1[] = "urn:schemas-microsoft-com:compatibility.v1";
const char windows_settings_2016[] = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";

typedef std::pair<const char *, const char *> qualified_name;  // namespace, local name

// Looks only at direct children and keeps their document order.
std::vector<const xml_element *> children_named(const xml_element &parent, const qualified_name &name)
{
    std::vector<const xml_element *> found;
    for (const xml_element &child : parent.children) {
        if (child.namespace_uri == name.first && child.local_name == name.second)
            found.push_back(&child);
    }
    return found;
}

// The only element at the end of path (one match per step), or null.
const xml_element *only_element_at(const xml_element &root, std::initializer_list<qualified_name> path)
{
    const xml_element *current = &root;
    for (const qualified_name &step : path) {
        std::vector<const xml_element *> found = children_named(*current, step);
        // A step with no match or with several matches gives null, so a duplicated element fails
        // the check just as a missing one does.
        if (found.size() != 1)
            return nullptr;
        current = found[0];
    }
    return current;
}

// Marker strings are returned instead of empty ones, so a missing element or attribute shows
// clearly in the failure message and never equals an expected value.
std::string attribute_of(const xml_element *element, const char *name)
{
    if (element == nullptr)
        return "<no element>";
    auto found = element->attributes.find(name);
    return found == element->attributes.end() ? "<no attribute>" : found->second;
}

// Strips surrounding white space, so "\n  true\n" compares equal to "true"; text made only of
// white space gives "".
std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// ---- Tests.

class ExecutableImage : public testing::TestWithParam<image_case> {};
INSTANTIATE_TEST_SUITE_P(Images, ExecutableImage, testing::ValuesIn(image_cases), case_name);

TEST_P(ExecutableImage, HeadersDescribeARelocatableNxProgramForX64)
{
    std::string file = read_whole_file(GetParam().file);
    pe_image image;
    bool ok = false;
    read_pe_image(file, &image, &ok);
    // read_pe_image's own ASSERTs end only that helper, so this check is what stops the test on a
    // broken layout.
    ASSERT_TRUE(ok);
    const IMAGE_FILE_HEADER &header = image.nt->FileHeader;
    const IMAGE_OPTIONAL_HEADER64 &optional = image.nt->OptionalHeader;

    EXPECT_EQ(header.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(optional.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC) << "not PE32+";
    EXPECT_TRUE(header.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE);
    EXPECT_FALSE(header.Characteristics & IMAGE_FILE_DLL);
    EXPECT_FALSE(header.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
    EXPECT_EQ(header.TimeDateStamp, 0u) << "a time stamp makes every link differ";
    EXPECT_EQ(optional.Subsystem, GetParam().subsystem);

    // All three flags must be set; any other bits in DllCharacteristics are allowed.
    const WORD wanted = IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA | IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE |
                        IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
    EXPECT_EQ(optional.DllCharacteristics & wanted, wanted)
        << std::hex << "DllCharacteristics 0x" << optional.DllCharacteristics;
    // ASLR needs the relocations to be there, not only the flag.
    EXPECT_GT(optional.NumberOfRvaAndSizes, (DWORD)IMAGE_DIRECTORY_ENTRY_BASERELOC);
    // NumberOfRvaAndSizes is checked first, so this directory entry lies within the declared
    // table.
    EXPECT_NE(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress, 0u);
    EXPECT_GT(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);

    // Page-aligned sections in the file, so the payload can be mapped from
    // the file rather than copied into each process's private memory.
    EXPECT_EQ(optional.FileAlignment, 4096u);
    // Every section's raw data must start on a 4096-byte boundary, in line with FileAlignment.
    for (const IMAGE_SECTION_HEADER &s : image.sections)
        EXPECT_EQ(s.PointerToRawData % 4096, 0u) << std::hex << "section raw data at 0x" << s.PointerToRawData;

    // With DEP on, no section is both writable and executable.
    for (const IMAGE_SECTION_HEADER &s : image.sections) {
        // A section name that fills all eight bytes has no NUL, hence strnlen with a limit of 8.
        std::string name(reinterpret_cast<const char *>(s.Name), strnlen(reinterpret_cast<const char *>(s.Name), 8));
        EXPECT_FALSE((s.Characteristics & IMAGE_SCN_MEM_WRITE) && (s.Characteristics & IMAGE_SCN_MEM_EXECUTE))
            << "section " << name << " is writable and executable";
    }
}

TEST_P(ExecutableImage, ImportsSystemDllsOnly)
{
    std::string file = read_whole_file(GetParam().file);
    pe_image image;
    bool ok = false;
    read_pe_image(file, &image, &ok);
    ASSERT_TRUE(ok);

    std::vector<std::string> dlls = imported_dlls(file, image);
    std::string listed;
    for (const std::string &dll : dlls)
        listed += dll + " ";
    // The C runtime and libstdc++/libgcc/winpthread are linked statically;
    // what remains comes with every Windows installation.
    static const char *const system_dlls[] = {"kernel32.dll", "msvcrt.dll", "shell32.dll",
                                              "psapi.dll",    "user32.dll", "advapi32.dll"};
    // Every import must be on the list and must not be a static runtime. The runtimes are matched
    // as substrings, so names with a suffix after them also fail.
    for (const std::string &dll : dlls) {
        EXPECT_NE(std::find(std::begin(system_dlls), std::end(system_dlls), dll), std::end(system_dlls))
            << dll << " is not a system DLL (imports: " << listed << ")";
        for (const char *runtime : {"libstdc++", "libgcc", "libwinpthread"})
            EXPECT_EQ(dll.find(runtime), std::string::npos) << dll << " would have to ship beside the executable";
    }
    // Both DLLs must be present, so an import table that lists nothing fails even though the loop
    // above finds nothing wrong in it.
    for (const char *needed : {"kernel32.dll", "msvcrt.dll"})
        EXPECT_NE(std::find(dlls.begin(), dlls.end(), needed), dlls.end()) << needed << " missing: " << listed;
    // shell32 and what it pulls in (user32, gdi32, ole32, ...) cost each of
    // the two processes about 20 ms and 5 MiB at start; the launcher loads it
    // on first use instead, in the fresh launcher only.
    EXPECT_EQ(std::find(dlls.begin(), dlls.end(), "shell32.dll"), dlls.end()) << "imported: " << listed;
    // Nothing hidden in a delay-load table either.
    EXPECT_EQ(image.nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size, 0u);
}

TEST_P(ExecutableImage, ChecksumIsTheOneTheSystemComputes)
{
    DWORD in_header = 0, computed = 0;
    // Gives the sum stored in the header and the one computed over the file's bytes; any byte
    // changed after the sum was written makes them differ.
    ASSERT_EQ(MapFileAndCheckSumW(GetParam().file, &in_header, &computed), (DWORD)CHECKSUM_SUCCESS);
    EXPECT_NE(computed, 0u);
    EXPECT_EQ(in_header, computed) << std::hex << "header 0x" << in_header << ", computed 0x" << computed;
}

TEST(ExecutableImageLink, LinkingTheSamePayloadAgainGivesTheSameBytes)
{
    std::string first = read_whole_file(fixture_exe);
    std::string second = read_whole_file(fixture_relinked_exe);
    ASSERT_FALSE(first.empty());
    // Sizes are compared first, so std::mismatch below never reads past the end of second.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second) << "first difference at offset "
                                 << (std::mismatch(first.begin(), first.end(), second.begin()).first - first.begin());
}

// The image of each case loaded for its resources only.
class ExecutableImageResources : public LoadedImage, public testing::WithParamInterface<image_case> {
protected:
    // SetUp reaches GetParam through this override, so each instance loads its own case's file.
    const wchar_t *image_name() const override { return GetParam().file; }
};
INSTANTIATE_TEST_SUITE_P(Images, ExecutableImageResources, testing::ValuesIn(image_cases), case_name);

TEST_P(ExecutableImageResources, HoldsTheIconGroupTheManifestAndAskedForVersionInformationOnlyAllLanguageNeutral)
{
    resource_listing listing;
    // Both keys start empty; on_type and on_name fill them in before they are read.
    enumeration e = {module, &listing, "", ""};
    // The callbacks reach listing through the pointer in e, so e must stay alive until
    // EnumResourceTypesW returns.
    ASSERT_TRUE(EnumResourceTypesW(module, on_type, reinterpret_cast<LONG_PTR>(&e)));

    resource_listing expected;
    // One RT_ICON per size with ids 1 to 7, all in language 0, and no other resources. Any extra
    // type, name or language makes the two descriptions differ.
    for (unsigned id = 1; id <= icon_count; ++id)
        expected["#3"]["#" + std::to_string(id)] = {0};  // RT_ICON
    expected["#14"]["#1"] = {0};                          // RT_GROUP_ICON
    expected["#24"]["#1"] = {0};                          // RT_MANIFEST
    if (GetParam().has_version_information)
        expected["#16"]["#1"] = {0};  // RT_VERSION, only when asked for
    EXPECT_EQ(describe(listing), describe(expected));
}

TEST_P(ExecutableImageResources, IconGroupListsSevenPngImagesFrom16To256Pixels)
{
    std::string group = resource_bytes(module, resource_type_group_icon, 1);
    // GRPICONDIR: reserved, type (1 = icon), count; then 14-byte entries.
    const size_t header_bytes = 6, entry_bytes = 14;
    ASSERT_GE(group.size(), header_bytes);
    WORD header[3];
    // memcpy is used because the resource bytes carry no alignment promise for WORD reads.
    memcpy(header, group.data(), sizeof header);
    EXPECT_EQ(header[0], 0);
    EXPECT_EQ(header[1], 1);
    // This is an ASSERT because the size check below and the entry loop both depend on the count.
    ASSERT_EQ(header[2], icon_count);
    ASSERT_EQ(group.size(), header_bytes + icon_count * entry_bytes);

    for (size_t i = 0; i < icon_count; ++i) {
        // Entry i starts at 6 + 14 i, so entry 2 starts at byte 34. Each entry holds width,
        // height, colour count and a reserved byte, then planes at +4, bit count at +6, byte size
        // at +8 and image id at +12.
        const unsigned char *entry = reinterpret_cast<const unsigned char *>(group.data()) + header_bytes + i * entry_bytes;
        int size = icon_sizes[i];
        WORD planes, bits;
        DWORD bytes_in_resource;
        WORD id;
        memcpy(&planes, entry + 4, 2);
        memcpy(&bits, entry + 6, 2);
        memcpy(&bytes_in_resource, entry + 8, 4);
        memcpy(&id, entry + 12, 2);
        SCOPED_TRACE("entry " + std::to_string(i) + ", " + std::to_string(size) + " px, image id " + std::to_string(id));
        // 256 does not fit in the byte, so size % 256 gives 0 for the last entry and the size
        // itself for all the others.
        EXPECT_EQ(entry[0], size % 256) << "width (0 stands for 256)";
        EXPECT_EQ(entry[1], size % 256) << "height";
        EXPECT_EQ(entry[2], 0) << "no palette";
        EXPECT_EQ(bits, 32);
        EXPECT_EQ(id, i + 1);

        std::string png = resource_bytes(module, resource_type_icon, id);
        // The byte count in the group entry must equal the size of its RT_ICON resource exactly.
        ASSERT_EQ(png.size(), bytes_in_resource);
        // 33 bytes cover the 8-byte signature plus the IHDR chunk's length, type, 13 data bytes
        // and CRC, so every offset read below lies inside png.
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // IHDR data starts at byte 16 with width and height, followed by bit depth at 24 and
        // colour type at 25.
        EXPECT_EQ(big_endian_32(png, 16), (uint32_t)size) << "PNG width";
        EXPECT_EQ(big_endian_32(png, 20), (uint32_t)size) << "PNG height";
        EXPECT_EQ(png[24], 8) << "bits per channel";
        EXPECT_EQ(png[25], 6) << "colour type RGBA";

        // The system picks this image when asked for its size, and can decode it.
        EXPECT_EQ(LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE *>(&group[0]), TRUE, size, size, LR_DEFAULTCOLOR),
                  id);
        // &png[0] and &group[0] give the BYTE pointers that these Windows calls take as
        // parameters.
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE *>(&png[0]), (DWORD)png.size(), TRUE, 0x00030000,
                                              size, size, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, (HICON)NULL) << "the system cannot decode the image";
        if (icon)
            DestroyIcon(icon);
    }
}

TEST_P(ExecutableImageResources, ManifestNamesTheApplicationAndItsSettingsInTheDocumentedNamespaces)
{
    std::string manifest = resource_bytes(module, resource_type_manifest, 1);
    ASSERT_FALSE(manifest.empty());
    xml_element root;
    xml_reader reader(manifest);
    ASSERT_TRUE(reader.document(&root)) << reader.error << "\n" << manifest;

    EXPECT_EQ(root.namespace_uri, asm_v1);
    EXPECT_EQ(root.local_name, "assembly");
    EXPECT_EQ(attribute_of(&root, "manifestVersion"), "1.0");

    const xml_element *identity = only_element_at(root, {{asm_v1, "assemblyIdentity"}});
    EXPECT_EQ(attribute_of(identity, "type"), "win32");
    EXPECT_EQ(attribute_of(identity, "version"), "1.0.0.0");
    EXPECT_EQ(attribute_of(identity, "name"), GetParam().application_name);

    const xml_element *compatible =
        only_element_at(root, {{compatibility_v1, "compatibility"}, {compatibility_v1, "application"}});
    ASSERT_NE(compatible, nullptr) << "no compatibility/application in " << compatibility_v1;
    std::vector<std::string> supported;
    for (const xml_element *os : children_named(*compatible, {compatibility_v1, "supportedOS"}))
        supported.push_back(attribute_of(os, "Id"));
    // Windows Vista, 7, 8, 8.1 and 10, in that order.
    EXPECT_EQ(supported, (std::vector<std::string>{
                             "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));

    const xml_element *long_paths = only_element_at(
        root, {{asm_v3, "application"}, {asm_v3, "windowsSettings"}, {windows_settings_2016, "longPathAware"}});
    ASSERT_NE(long_paths, nullptr) << "no application/windowsSettings/longPathAware in the documented namespaces";
    EXPECT_EQ(trimmed(long_paths->text), "true");

    const xml_element *common_controls = only_element_at(
        root, {{asm_v1, "dependency"}, {asm_v1, "dependentAssembly"}, {asm_v1, "assemblyIdentity"}});
    EXPECT_EQ(attribute_of(common_controls, "type"), "win32");
    EXPECT_EQ(attribute_of(common_controls, "name"), "Microsoft.Windows.Common-Controls");
    EXPECT_EQ(attribute_of(common_controls, "version"), "6.0.0.0");
    EXPECT_EQ(attribute_of(common_controls, "processorArchitecture"), "*");
    EXPECT_EQ(attribute_of(common_controls, "language"), "*");
    EXPECT_EQ(attribute_of(common_controls, "publicKeyToken"), "6595b64144ccf1df");

    const xml_element *level = only_element_at(root, {{asm_v3, "trustInfo"},
                                                      {asm_v3, "security"},
                                                      {asm_v3, "requestedPrivileges"},
                                                      {asm_v3, "requestedExecutionLevel"}});
    EXPECT_EQ(attribute_of(level, "level"), GetParam().execution_level);
    EXPECT_EQ(attribute_of(level, "uiAccess"), "false");
}

class PackedFolderImage : public LoadedImage {
protected:
    const wchar_t *image_name() const override { return packed_folder_exe; }
};

TEST_F(PackedFolderImage, ManifestCarriesTheGivenName)
{
    std::string manifest = resource_bytes(module, resource_type_manifest, 1);
    xml_element root;
    xml_reader reader(manifest);
    ASSERT_TRUE(reader.document(&root)) << reader.error << "\n" << manifest;
    EXPECT_EQ(attribute_of(only_element_at(root, {{asm_v1, "assemblyIdentity"}}), "name"), packed_folder_name);
}

// The colour the system decoded at (x, y) of an icon, as 0xAARRGGBB.
uint32_t icon_pixel(HICON icon, int size, int x, int y)
{
    ICONINFO info = {};
    if (!GetIconInfo(icon, &info))
        return 0xDEADBEEF;
    // Filled with a marker value, so rows that GetDIBits did not write, and every failure path,
    // return a value that no check expects.
    std::vector<uint32_t> pixels(size * size, 0xDEADBEEF);
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = size;
    format.bmiHeader.biHeight = -size;  // top-down rows
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(NULL);
    // Asking for 32-bit BI_RGB makes the system convert the colour bitmap. The bytes come out as
    // blue, green, red, alpha, so on this little-endian platform each uint32 reads as 0xAARRGGBB.
    int rows = GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(NULL, screen);
    // GetIconInfo returns both bitmaps for the caller to delete; without these calls, each call to
    // this function would leak two GDI objects.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // For example, size 32 with x 24 and y 8 reads pixels[8 * 32 + 24], which is pixels[280].
    return rows == size ? pixels[y * size + x] : 0xDEADBEEF;
}

TEST_F(PackedFolderImage, IconGroupHoldsTheGivenIconScaledToEverySize)
{
    std::string group = resource_bytes(module, resource_type_group_icon, 1);
    const size_t header_bytes = 6, entry_bytes = 14;
    ASSERT_EQ(group.size(), header_bytes + icon_count * entry_bytes);
    for (size_t i = 0; i < icon_count; ++i) {
        // q is a quarter of the size, so (q, q) and (3q, 3q) sample the centres of the top-left
        // and bottom-right quadrants; for 16 px these are (4, 4) and (12, 12).
        int size = icon_sizes[i], q = size / 4;
        SCOPED_TRACE(std::to_string(size) + " px");
        WORD id;
        memcpy(&id, group.data() + header_bytes + i * entry_bytes + 12, 2);
        // The group's width byte, where 256 again appears as 0.
        EXPECT_EQ(static_cast<unsigned char>(group[header_bytes + i * entry_bytes]), size % 256);
        std::string png = resource_bytes(module, resource_type_icon, id);
        ASSERT_GE(png.size(), 26u);
        EXPECT_EQ(big_endian_32(png, 16), (uint32_t)size) << "PNG width";
        EXPECT_EQ(png[25], 6) << "colour type RGBA";
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE *>(&png[0]), (DWORD)png.size(), TRUE, 0x00030000,
                                              size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, (HICON)NULL) << "the system cannot decode the image";
        EXPECT_EQ(icon_pixel(icon, size, q, q), 0xFFFF0000u) << "red quadrant";
        EXPECT_EQ(icon_pixel(icon, size, 3 * q, q), 0xFF00FF00u) << "green quadrant";
        EXPECT_EQ(icon_pixel(icon, size, q, 3 * q), 0xFF0000FFu) << "blue quadrant";
        // Only the alpha byte is compared for the transparent quadrant.
        EXPECT_EQ(icon_pixel(icon, size, 3 * q, 3 * q) >> 24, 0u) << "transparent quadrant";
        DestroyIcon(icon);
    }
}

// ombrix-pack's icon code, built here for Windows, turns the icon into the
// very bytes the Linux tool put into the executable: decoding, scaling and
// PNG encoding give the same results on both systems, as one tool for both
// needs.
TEST_F(PackedFolderImage, IconCodeBuiltForWindowsGivesTheBytesTheLinuxToolWrote)
{
    std::vector<std::string> pngs;
    std::string error;
    // One encoded image is expected per size, and they are compared below one by one against the
    // group entries in icon_sizes order.
    ASSERT_TRUE(load_icon_images(packed_folder_icon, &pngs, &error)) << error;
    ASSERT_EQ(pngs.size(), icon_count);
    std::string group = resource_bytes(module, resource_type_group_icon, 1);
    const size_t header_bytes = 6, entry_bytes = 14;
    ASSERT_EQ(group.size(), header_bytes + icon_count * entry_bytes);
    for (size_t i = 0; i < icon_count; ++i) {
        WORD id;
        memcpy(&id, group.data() + header_bytes + i * entry_bytes + 12, 2);
        // This compares bytes, not pixels, so any difference in scaling or PNG encoding between
        // the two builds fails.
        EXPECT_TRUE(resource_bytes(module, resource_type_icon, id) == pngs[i])
            << icon_sizes[i] << " px: the Windows build encodes other bytes";
    }
}

TEST_P(ExecutableImage, SystemAcceptsTheManifestAsAnActivationContext)
{
    wchar_t path[MAX_PATH];
    // The relative fixture name is expanded against the current directory before it becomes
    // lpSource.
    ASSERT_NE(GetFullPathNameW(GetParam().file, MAX_PATH, path, NULL), 0u);
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    // With this flag the system reads the RT_MANIFEST resource with id 1 from the image, rather
    // than treating lpSource as a manifest file.
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path;
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    // Saved at once, before the assertion can change it.
    DWORD error = GetLastError();
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the manifest or its Common-Controls dependency is rejected, error "
                                             << error;

    // The requested run level as the system read it.
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level = {};
    SIZE_T written = 0;
    // The system reports the run level it parsed, which is compared with the case's run_level;
    // together with the manifest test, this checks both the manifest's text and how the system
    // reads it.
    if (QueryActCtxW(0, context, NULL, RunlevelInformationInActivationContext, &run_level, sizeof run_level,
                     &written)) {
        EXPECT_EQ(run_level.RunLevel, GetParam().run_level);
        EXPECT_EQ(run_level.UiAccess, 0u);
    } else {
        ADD_FAILURE() << "run level not readable, error " << GetLastError();
    }
    // Reached only after a successful CreateActCtxW; a failed call returns INVALID_HANDLE_VALUE
    // and leaves nothing to release.
    ReleaseActCtx(context);
}

}  // namespace
