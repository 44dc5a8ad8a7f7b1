// The PE reader: real mingw-w64 binaries read back as binutils' objdump reads
// them, synthetic files with every table kind (PE32+ and PE32, RVA- and
// VA-based delay-load descriptors), damaged files refused with their reason,
// RVA mapping at section edges, and the main-DLL check on a large DLL.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "packer/pe_exports.h"
#include "packer/pe_reader.h"
#include "tests/support/host_commands.h"
#include "tests/support/pe_builder.h"

namespace {

typedef std::vector<std::string> names;

struct read_back {
    bool parsed = false;
    std::string reason;
    names imports, delay_imports, exports;
    bool imports_ok = false, delay_ok = false, exports_ok = false;
};

read_back read_everything(const std::string &file)
{
    read_back r;
    pe_image image;
    r.parsed = parse_pe_image(file.data(), file.size(), &image, &r.reason);
    if (!r.parsed)
        return r;
    std::string reason;
    r.imports_ok = read_pe_imported_dlls(image, &r.imports, &reason);
    if (!r.imports_ok)
        r.reason += reason + ";";
    r.delay_ok = read_pe_delay_imported_dlls(image, &r.delay_imports, &reason);
    if (!r.delay_ok)
        r.reason += reason + ";";
    r.exports_ok = read_pe_export_names(image, &r.exports, &reason);
    if (!r.exports_ok)
        r.reason += reason + ";";
    return r;
}

// The "DLL Name:" lines of objdump -p's import tables, and the names of its
// export name table.
void objdump_tables(const std::string &path, names *imports, names *exports)
{
    command_result r = run_command("x86_64-w64-mingw32-objdump -p '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    bool in_exports = false;
    while (std::getline(lines, line)) {
        size_t at = line.find("DLL Name: ");
        if (at != std::string::npos)
            imports->push_back(line.substr(at + 10));
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            in_exports = true;
            continue;
        }
        if (in_exports) {
            size_t close = line.find("] ");
            if (line.empty() || line[0] != '\t' || close == std::string::npos) {
                in_exports = false;
                continue;
            }
            exports->push_back(line.substr(close + 2));
        }
    }
}

TEST(PeReader, ReadsRealBinariesAsBinutilsDoes)
{
    scratch_directory dir("ombrix-pe-reader");
    ASSERT_FALSE(dir.path.empty());
    const std::string d = dir.path;
    write_all(d + "/helper.c", "__declspec(dllexport) int helper_value(void) { return 7; }\n"
                               "__declspec(dllexport) int another_export(void) { return 8; }\n");
    write_all(d + "/delayed.def", "LIBRARY delayed.dll\nEXPORTS\ndelayed_value\n");
    write_all(d + "/main.c", "#include <windows.h>\nint helper_value(void);\nint delayed_value(void);\n"
                             "__declspec(dllexport) int run_code(int c, void *v, void *p)\n"
                             "{ Sleep(0); return helper_value() + delayed_value() + c; }\n");
    write_all(d + "/app.c", "#include <stdio.h>\nint main(void) { puts(\"app\"); return 0; }\n");
    const std::string cc = "cd '" + d + "' && x86_64-w64-mingw32-gcc-posix ";
    for (const std::string &step :
         {cc + "-shared -o helper.dll helper.c",
          "cd '" + d + "' && x86_64-w64-mingw32-dlltool --input-def delayed.def --output-delaylib libdelayed.a",
          cc + "-shared -o main.dll main.c helper.dll -L. -ldelayed", cc + "-o app.exe app.c"}) {
        command_result r = run_command(step);
        ASSERT_EQ(r.status, 0) << step << "\n" << r.output;
    }

    // main.dll also delay-loads delayed.dll: GNU ld (2.40) writes the
    // descriptor but leaves the delay-load directory empty, so neither
    // objdump nor the reader sees it; the synthetic files below cover that
    // table.
    for (const char *leaf : {"helper.dll", "main.dll", "app.exe"}) {
        SCOPED_TRACE(leaf);
        names expected_imports, expected_exports;
        objdump_tables(d + "/" + leaf, &expected_imports, &expected_exports);
        ASSERT_FALSE(expected_imports.empty());
        read_back r = read_everything(read_all(d + "/" + leaf));
        ASSERT_TRUE(r.parsed) << r.reason;
        EXPECT_TRUE(r.imports_ok && r.delay_ok && r.exports_ok) << r.reason;
        EXPECT_EQ(r.imports, expected_imports);
        EXPECT_EQ(r.exports, expected_exports);
    }
}

TEST(PeReader, GivesBackTheTablesASyntheticFileWasBuiltWith)
{
    struct layout {
        const char *what;
        bool pe32_plus;
        uint64_t image_base;
        names imports, delay_imports;
        bool delay_rva_based;
        names exports;
    };
    const std::string long_name = std::string(250, 'x') + ".dll";
    const layout cases[] = {
        {"no tables", true, 0x180000000ull, {}, {}, true, {}},
        {"PE32+ with every table", true, 0x180000000ull, {"KERNEL32.dll", "helper.dll", long_name},
         {"delayed.dll", "Other.DLL"}, true, {"run_code", "another"}},
        {"PE32 with address-based delay-load descriptors", false, 0x400000, {"kernel32.dll"}, {"ws2_32.dll"},
         false, {"_run_code@12"}},
        {"an export table of no names", true, 0x180000000ull, {"msvcrt.dll"}, {}, true, {}},
    };
    for (const layout &c : cases) {
        SCOPED_TRACE(c.what);
        pe_builder::image pe;
        pe.pe32_plus = c.pe32_plus;
        pe.machine = c.pe32_plus ? pe_machine_amd64 : pe_machine_i386;
        pe.image_base = c.image_base;
        if (!c.imports.empty())
            pe_builder::add_imports(&pe, c.imports);
        if (!c.delay_imports.empty())
            pe_builder::add_delay_imports(&pe, c.delay_imports, c.delay_rva_based);
        if (!c.exports.empty() || c.imports == names{"msvcrt.dll"})
            pe_builder::add_exports(&pe, "x.dll", c.exports);
        std::string file = pe.build();

        pe_image image;
        std::string reason;
        ASSERT_TRUE(parse_pe_image(file.data(), file.size(), &image, &reason)) << reason;
        EXPECT_EQ(image.magic, c.pe32_plus ? pe_magic_pe32_plus : pe_magic_pe32);
        EXPECT_EQ(image.image_base, c.image_base);
        EXPECT_EQ(image.sections.size(), pe.sections.size());
        EXPECT_EQ(image.directories.size(), 16u);
        read_back r = read_everything(file);
        EXPECT_TRUE(r.imports_ok && r.delay_ok && r.exports_ok) << r.reason;
        EXPECT_EQ(r.imports, c.imports);
        EXPECT_EQ(r.delay_imports, c.delay_imports);
        EXPECT_EQ(r.exports, c.exports);
    }
}

// A DLL with all three tables, for the damage cases.
std::string sample_dll()
{
    pe_builder::image pe;
    pe_builder::add_imports(&pe, {"kernel32.dll", "helper.dll"});
    pe_builder::add_delay_imports(&pe, {"delayed.dll"});
    pe_builder::add_exports(&pe, "sample.dll", {"run_code"});
    return pe.build();
}

// Offsets in sample_dll's headers (pe_builder puts "PE\0\0" at 0x80).
const size_t sample_file_header = 0x84, sample_optional = 0x98;
const size_t sample_sections = sample_optional + 112 + 16 * 8;

size_t directory_field(unsigned index)
{
    return sample_optional + 112 + 8 * index;
}

uint32_t section_rva(const std::string &file, unsigned index)
{
    const unsigned char *p = (const unsigned char *)file.data() + sample_sections + 40 * index + 12;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

TEST(PeReader, RefusesDamagedFilesWithTheirReason)
{
    using pe_builder::put16;
    using pe_builder::put32;
    struct damage {
        const char *what;
        std::function<void(std::string *)> apply;
        const char *reason;  // in the parse failure, or in the failing tables' reasons
    };
    const damage cases[] = {
        {"empty file", [](std::string *f) { f->clear(); }, "is not a PE file"},
        {"shorter than a DOS header", [](std::string *f) { f->resize(63); }, "is not a PE file"},
        {"no MZ", [](std::string *f) { (*f)[1] = 'Y'; }, "is not a PE file"},
        {"PE header offset past the end", [](std::string *f) { put32(f, 0x3C, (uint32_t)f->size() - 10); },
         "is not a PE file"},
        {"PE header offset near 4 GiB", [](std::string *f) { put32(f, 0x3C, 0xFFFFFFF0u); }, "is not a PE file"},
        {"wrong signature", [](std::string *f) { (*f)[0x83] = 1; }, "is not a PE file"},
        {"no optional header", [](std::string *f) { put16(f, sample_file_header + 16, 0); },
         "damaged optional header"},
        {"optional header too short for PE32+", [](std::string *f) { put16(f, sample_file_header + 16, 100); },
         "damaged optional header"},
        {"optional header past the end", [](std::string *f) { put16(f, sample_file_header + 16, 0xFFFF); f->resize(0x300); },
         "damaged optional header"},
        {"ROM image", [](std::string *f) { put16(f, sample_optional, 0x107); }, "unknown kind"},
        {"section table past the end", [](std::string *f) { put16(f, sample_file_header + 2, 0xFFFF); },
         "damaged section table"},
        {"file cut after its headers", [](std::string *f) { f->resize(0x200); },
         "damaged import table;has a damaged delay-load import table;has a damaged export table"},
        {"import table outside every section", [](std::string *f) { put32(f, directory_field(1), 0x90000); },
         "damaged import table"},
        {"import table at the top of the address space", [](std::string *f) { put32(f, directory_field(1), 0xFFFFFFF8u); },
         "damaged import table"},
        {"import name outside every section",
         [](std::string *f) { put32(f, 0x200 + 12, 0x70000); },  // first descriptor's Name, .idata at 0x200
         "damaged import table"},
        {"empty import name",
         [](std::string *f) { put32(f, 0x200 + 12, section_rva(*f, 0) + 40); },  // the terminating descriptor
         "damaged import table"},
        {"delay-load name as an address below the image base",
         [](std::string *f) { put32(f, 0x400, 0); },  // .didat at 0x400: Attributes 0, Name stays an RVA
         "damaged delay-load import table"},
        {"export name table past its section",
         [](std::string *f) { put32(f, 0x600 + 24, 0x100000); },  // NumberOfNames of .edata at 0x600
         "damaged export table"},
        {"export name count near 2^32 / 4", [](std::string *f) { put32(f, 0x600 + 24, 0x40000001); },
         "damaged export table"},
    };
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = sample_dll();
        c.apply(&file);
        read_back r = read_everything(file);
        EXPECT_FALSE(r.parsed && r.imports_ok && r.delay_ok && r.exports_ok);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
    // The undamaged sample, to show the offsets above hit what they say.
    read_back whole = read_everything(sample_dll());
    EXPECT_TRUE(whole.parsed && whole.imports_ok && whole.delay_ok && whole.exports_ok) << whole.reason;
    EXPECT_EQ(whole.imports, (names{"kernel32.dll", "helper.dll"}));
}

TEST(PeReader, ReadsTheZeroFilledTailOfASectionAsTheLoaderMapsIt)
{
    // The terminating descriptor is not stored in the file: the section's
    // raw data ends with the last real descriptor and its mapped size is
    // larger, so the loader sees zeros there.
    pe_builder::image pe;
    pe_builder::section s;
    s.name = ".idata";
    s.virtual_address = 0x1000;
    s.virtual_size = 0x2000;
    s.raw = "user32.dll" + std::string(6, '\0');  // the name at 0x1000
    size_t descriptor = s.raw.size();              // the descriptor at 0x1010
    s.raw += std::string(20, '\0');
    pe_builder::put32(&s.raw, descriptor + 12, 0x1000);
    pe_builder::put32(&s.raw, descriptor + 16, 0x1000);
    pe.directories[1][0] = 0x1000 + (uint32_t)descriptor;
    pe.sections.push_back(s);
    std::string file = pe.build();
    // build() pads the raw data to the file alignment; cut the padding off
    // both the file and SizeOfRawData, so that the tail is virtual only.
    file.resize(0x200 + s.raw.size());
    pe_builder::put32(&file, sample_sections + 16, (uint32_t)s.raw.size());
    read_back r = read_everything(file);
    EXPECT_TRUE(r.imports_ok) << r.reason;
    EXPECT_EQ(r.imports, names{"user32.dll"});

    // A name in the virtual tail is empty: the table is damaged.
    pe_builder::put32(&file, 0x200 + descriptor + 12, 0x1800);
    r = read_everything(file);
    EXPECT_FALSE(r.imports_ok);

    // Raw data that the file lacks is not zeros: the file is cut off.
    pe_builder::put32(&file, 0x200 + descriptor + 12, 0x1000);
    pe_builder::put32(&file, sample_sections + 16, 0x400);
    r = read_everything(file);
    EXPECT_FALSE(r.imports_ok) << "read past the end of a cut-off file as zeros";
}

TEST(PeReader, MapsRvasToFileOffsetsWithinOneSection)
{
    pe_builder::image pe;
    pe_builder::section text;
    text.name = ".text";
    text.virtual_address = 0x1000;
    text.virtual_size = 0x1800;  // mapped beyond its 0x400 raw bytes
    text.raw = std::string(0x400, 'T');
    pe.sections.push_back(text);
    pe_builder::section data;
    data.name = ".data";
    data.virtual_address = 0x3000;
    data.raw = std::string(0x200, 'D');
    pe.sections.push_back(data);
    std::string file = pe.build();
    pe_image image;
    std::string reason;
    ASSERT_TRUE(parse_pe_image(file.data(), file.size(), &image, &reason)) << reason;
    ASSERT_EQ(image.size_of_headers, 0x200u);

    struct mapping {
        uint32_t rva, length;
        bool found;
        size_t offset;
    };
    const mapping cases[] = {
        {0x0, 2, true, 0x0},          // the headers, where "MZ" is
        {0x1FE, 2, true, 0x1FE},      // their last bytes
        {0x1FF, 2, false, 0},         // past SizeOfHeaders
        {0x1000, 0x400, true, 0x200}, // the whole of .text's raw data
        {0x13FF, 1, true, 0x5FF},     // its last raw byte
        {0x13FF, 2, false, 0},        // one byte into the zero-filled tail
        {0x1400, 1, false, 0},        // mapped but not in the file
        {0x2800, 1, false, 0},        // between the sections
        {0x3000, 0x200, true, 0x600}, // .data
        {0x31FF, 1, true, 0x7FF},
        {0x3200, 1, false, 0},
        {0xFFFFFFFF, 1, false, 0},
    };
    for (const mapping &c : cases) {
        SCOPED_TRACE(std::to_string(c.rva) + "+" + std::to_string(c.length));
        size_t offset = 12345;
        EXPECT_EQ(pe_file_offset(image, c.rva, c.length, &offset), c.found);
        if (c.found) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST(PeReader, TakesTheDirectoriesTheHeaderCountsAndNoMoreThanSixteen)
{
    struct count_case {
        uint32_t declared;
        size_t expected;
    };
    for (const count_case &c : {count_case{0, 0}, count_case{2, 2}, count_case{13, 13}, count_case{16, 16}}) {
        SCOPED_TRACE(c.declared);
        pe_builder::image pe;
        pe.directory_count = c.declared;
        std::string file = pe.build();
        pe_image image;
        std::string reason;
        ASSERT_TRUE(parse_pe_image(file.data(), file.size(), &image, &reason)) << reason;
        EXPECT_EQ(image.directories.size(), c.expected);
        // Without the delay-load directory there is simply no such table.
        std::vector<std::string> dlls;
        EXPECT_TRUE(read_pe_delay_imported_dlls(image, &dlls, &reason));
        EXPECT_TRUE(dlls.empty());
    }
    // A count above 16 in a header sized for 16 takes the 16 there are.
    std::string file = pe_builder::image().build();
    pe_builder::put32(&file, sample_optional + 108, 0xFFFFFFFF);
    pe_image image;
    std::string reason;
    ASSERT_TRUE(parse_pe_image(file.data(), file.size(), &image, &reason)) << reason;
    EXPECT_EQ(image.directories.size(), 16u);
}

TEST(PeReader, MainDllCheckNamesWhatIsWrong)
{
    scratch_directory dir("ombrix-pe-exports");
    ASSERT_FALSE(dir.path.empty());
    struct check {
        const char *what;
        std::function<void(pe_builder::image *)> make;
        bool exports;
        const char *reason;
    };
    const check cases[] = {
        {"x64 DLL exporting run_code",
         [](pe_builder::image *pe) { pe_builder::add_exports(pe, "a.dll", {"other", "run_code"}); }, true, ""},
        {"exports something else",
         [](pe_builder::image *pe) { pe_builder::add_exports(pe, "a.dll", {"run_code_2", "run_cod"}); }, false,
         "does not export run_code by name"},
        {"exports nothing", [](pe_builder::image *) {}, false, "exports nothing"},
        {"an executable",
         [](pe_builder::image *pe) {
             pe->characteristics = pe_characteristic_executable;
             pe_builder::add_exports(pe, "a.dll", {"run_code"});
         },
         false, "is not a DLL"},
        {"a 32-bit DLL",
         [](pe_builder::image *pe) {
             pe->pe32_plus = false;
             pe->machine = pe_machine_i386;
             pe_builder::add_exports(pe, "a.dll", {"run_code"});
         },
         false, "is not a 64-bit (x64) PE file"},
    };
    for (const check &c : cases) {
        SCOPED_TRACE(c.what);
        pe_builder::image pe;
        c.make(&pe);
        std::string path = dir.path + "/a.dll";
        write_all(path, pe.build());
        std::string reason;
        EXPECT_EQ(dll_exports_function(path, "run_code", &reason), c.exports);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    std::string reason;
    EXPECT_FALSE(dll_exports_function(dir.path + "/missing.dll", "run_code", &reason));
    EXPECT_EQ(reason, "cannot be read");
}

TEST(PeReader, FindsTheExportTableOfALargeDllPastItsFirst64MiB)
{
    // A main DLL of a few hundred MB keeps its export table after the code.
    // Here the table's raw data is moved past 65 MiB; the gap before it is a
    // hole in the file, so the test writes little.
    pe_builder::image pe;
    pe_builder::add_exports(&pe, "large.dll", {"run_code"});
    std::string file = pe.build();
    const uint32_t far_offset = 65u << 20;
    std::string table = file.substr(0x200);
    file.resize(0x200);
    pe_builder::put32(&file, sample_sections + 20, far_offset);  // PointerToRawData of .edata
    scratch_directory dir("ombrix-pe-large");
    ASSERT_FALSE(dir.path.empty());
    std::string path = dir.path + "/large.dll";
    {
        std::ofstream out(path, std::ios::binary);
        out << file;
        out.seekp(far_offset);
        out << table;
    }
    std::string reason;
    EXPECT_TRUE(dll_exports_function(path, "run_code", &reason)) << reason;
}

// objdump -p's interpretation of the .reloc section: "[rva] TYPE" per fixup.
std::vector<std::string> objdump_relocations(const std::string &path)
{
    std::vector<std::string> fixups;
    command_result r = run_command("x86_64-w64-mingw32-objdump -p '" + path + "'");
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t open = line.find('['), close = line.find("] ");
        if (line.find("\treloc ") != 0 || open == std::string::npos || close == std::string::npos)
            continue;
        std::string type = line.substr(close + 2);
        if (type != "ABSOLUTE")
            fixups.push_back(line.substr(open + 1, close - open - 1) + " " + type);
    }
    return fixups;
}

TEST(PeReader, ReadsBaseRelocationsAsBinutilsDoes)
{
    // The launcher as linked for the templates: relocations in many pages.
    const std::string path = std::string(OMBRIX_WIN_BUILD) + "/parts/launcher-windowed.exe";
    std::vector<std::string> expected = objdump_relocations(path);
    ASSERT_GT(expected.size(), 10u);
    std::string file = read_all(path);
    pe_image image;
    std::string reason;
    ASSERT_TRUE(parse_pe_image(file.data(), file.size(), &image, &reason)) << reason;
    std::vector<pe_base_relocation> relocations;
    ASSERT_TRUE(read_pe_base_relocations(image, &relocations, &reason)) << reason;
    std::vector<std::string> found;
    for (const pe_base_relocation &r : relocations) {
        char text[32];
        snprintf(text, sizeof text, "%x %s", r.rva, r.type == 10 ? "DIR64" : "other");
        found.push_back(text);
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(image.symbol_table_offset, 0u) << "linked stripped";
}

TEST(PeReader, RefusesDamagedBaseRelocationBlocks)
{
    using pe_builder::put16;
    using pe_builder::put32;
    // One .reloc section with a block for page 0x3000: a 64-bit address at
    // 0x3010, a padding entry, and a 32-bit one (HIGHLOW) at 0x3ffc.
    pe_builder::image pe;
    pe_builder::section reloc;
    reloc.name = ".reloc";
    reloc.virtual_address = pe.next_virtual_address();
    reloc.raw.assign(14, '\0');
    put32(&reloc.raw, 0, 0x3000);
    put32(&reloc.raw, 4, 14);
    put16(&reloc.raw, 8, 0xA010);
    put16(&reloc.raw, 10, 0x0000);
    put16(&reloc.raw, 12, 0x3FFC);
    pe.directories[5][0] = reloc.virtual_address;
    pe.directories[5][1] = 14;
    pe.sections.push_back(reloc);
    const std::string sound = pe.build();
    const size_t block = 0x200;  // the section's raw data

    struct damage {
        const char *what;
        std::function<void(std::string *)> apply;
    };
    const damage cases[] = {
        {"block shorter than its header", [&](std::string *f) { put32(f, block + 4, 6); }},
        {"block longer than the table", [&](std::string *f) { put32(f, block + 4, 16); }},
        {"table ending inside a block header", [&](std::string *f) { put32(f, directory_field(5) + 4, 18); }},
        {"table outside every section", [&](std::string *f) { put32(f, directory_field(5), 0x90000); }},
        {"entries past 4 GiB", [&](std::string *f) { put32(f, block, 0xFFFFFFF8u); }},
        {"block longer than one page's entries",
         [&](std::string *f) {
             put32(f, sample_sections + 8, 0x100000);  // VirtualSize: zeros to read
             put32(f, directory_field(5) + 4, 0x10000);
             put32(f, block + 4, 0x10000);
         }},
    };
    for (const damage &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = sound;
        c.apply(&file);
        pe_image image;
        std::string reason;
        ASSERT_TRUE(parse_pe_image(file.data(), file.size(), &image, &reason)) << reason;
        std::vector<pe_base_relocation> relocations;
        EXPECT_FALSE(read_pe_base_relocations(image, &relocations, &reason));
        EXPECT_EQ(reason, "has a damaged base relocation table");
    }

    pe_image image;
    std::string reason;
    ASSERT_TRUE(parse_pe_image(sound.data(), sound.size(), &image, &reason)) << reason;
    std::vector<pe_base_relocation> relocations;
    ASSERT_TRUE(read_pe_base_relocations(image, &relocations, &reason)) << reason;
    ASSERT_EQ(relocations.size(), 2u) << "the padding entry is left out";
    EXPECT_EQ(relocations[0].rva, 0x3010u);
    EXPECT_EQ(relocations[0].type, 10);
    EXPECT_EQ(relocations[1].rva, 0x3FFCu);
    EXPECT_EQ(relocations[1].type, 3);
}

}  // namespace
