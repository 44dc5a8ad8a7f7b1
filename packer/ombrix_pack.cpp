// ombrix-pack: the command-line packing tool, on Linux and on Windows.
// Parses the options, reads the launcher parts and checks the application
// folder and the output before anything is written (the output is never one
// of the inputs, nor inside the folder), then writes the executable from
// the launcher image template: the payload writer compresses the folder
// straight into the executable writer's payload section, in a private
// workspace beside the output. No compiler, linker or resource compiler.
#include <ctype.h>
#include <errno.h>
#include <getopt.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "packer/windows_path.h"
#endif

#include "packer/app_folder.h"
#include "packer/entry_names.h"
#include "packer/file_identity.h"
#include "packer/icon_images.h"
#include "packer/interrupt_cleanup.h"
#include "packer/launcher_manifest.h"
#include "packer/launcher_parts.h"
#include "packer/missing_dlls.h"
#include "packer/payload_writer.h"
#include "packer/pe_exports.h"
#include "packer/pe_writer.h"
#include "packer/resource_section.h"
#include "packer/tool_environment.h"
#include "packer/version_resource.h"

static const char usage_text[] =
    "usage: ombrix-pack [options] -o OUT.exe [--] APPDIR\n"
    "       ombrix-pack [options] --raw-payload FILE -o OUT.exe\n"
    "\n"
    "Packs every file below APPDIR into one Windows executable that unpacks\n"
    "them to a temporary folder, runs the main DLL's run_code and cleans up.\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT.exe   the executable to write; never an input, nor a path\n"
    "                         inside APPDIR\n"
    "  --main PATH            the main DLL, relative to APPDIR (default: the one\n"
    "                         DLL directly in APPDIR that exports run_code)\n"
    "  --name NAME            the manifest's assembly identity name (default:\n"
    "                         OUT's file name without extension); letters, digits,\n"
    "                         '.', '-' and '_'\n"
    "  --icon FILE            any .ico, or a square PNG, BMP, JPEG, GIF or TGA image\n"
    "                         of up to 8192 pixels; each of the sizes 16, 24, 32, 48,\n"
    "                         64, 128 and 256 comes from the image of that size, else\n"
    "                         is scaled from the nearest larger one (up from the\n"
    "                         largest when none is larger, with a note)\n"
    "  --windowed             a GUI-subsystem executable, no console (the default)\n"
    "  --console              a console-subsystem executable: cmd.exe waits for it\n"
    "                         and shows its output\n"
    "  --execution-level L    asInvoker (default), highestAvailable or\n"
    "                         requireAdministrator, in the manifest\n"
    "  --file-version A.B.C.D, --product-version A.B.C.D, --company TEXT,\n"
    "  --product-name TEXT, --description TEXT, --copyright TEXT\n"
    "                         version information (Explorer's Details tab); with\n"
    "                         none of them the executable has none. Each version\n"
    "                         defaults to the other one when only one is given\n"
    "  --level N              zstd level, 1 to 22 (default: 19)\n"
    "  --threads N            compression threads (default: all cores); the output\n"
    "                         is the same for every thread count\n"
    "  --window-log N         zstd window 2^N, 20 to 27 (default: the smallest that\n"
    "                         holds the archive); it sets the launcher's peak memory\n"
    "  --raw-payload FILE     put FILE's bytes in as the payload, unchanged\n"
    "  --launcher-parts DIR   the launcher's parts (default: ../lib/ombrix beside\n"
    "                         this program, or $OMBRIX_LAUNCHER_PARTS)\n"
    "  -q, --quiet            print nothing but errors and warnings\n"
    "  --version              print the version and exit\n"
    "  -h, --help             print this help and exit\n"
    "\n"
    "Symbolic links to files inside APPDIR are packed as the file they point\n"
    "to; links that lead outside it, links to directories, dangling links and\n"
    "special files are refused. Empty directories cannot be carried (the\n"
    "archive lists files only). A DLL that a DLL or executable in APPDIR\n"
    "imports, and that is neither in APPDIR nor part of Windows, is named in a\n"
    "warning.\n"
    "\n"
    "exit status: 0 packed; 1 an input was refused or the pack failed (nothing\n"
    "is left at OUT); 2 wrong usage. Interrupted (SIGINT, SIGTERM or SIGHUP;\n"
    "Ctrl+C or a closed console on Windows), it removes its temporary files and\n"
    "ends by that signal (on Windows with status 0xC000013A).\n";

static const char version_text[] = "ombrix-pack 0.1.0\n";
static const char run_code_name[] = "run_code";
static const unsigned min_window_log = 20;
static const unsigned max_window_log = 27;  // the launcher's decoder limit

#ifdef _WIN32
// Both separators name folders on Windows.
const char path_separators[] = "/\\";
#else
const char path_separators[] = "/";
#endif

struct pack_options {
    std::string output_path;
    std::string raw_payload_path;     // --raw-payload: the whole payload, unchanged
    std::string launcher_parts_dir;
    std::string application_name;     // the manifest's assembly identity name
    // The seven icon images, PNG-encoded, 16 to 256 pixels in order; empty
    // for the default icon from the launcher parts.
    std::vector<std::string> icon_pngs;
    launcher_subsystem subsystem = launcher_subsystem::windowed;
    execution_level level = execution_level::as_invoker;
    version_information version;  // version.present false: no version resource
    std::string app_dir;
    std::string main_dll;
    std::string icon_path;
    payload_options payload;
    bool window_log_given = false;
    bool quiet = false;
};

// Formatted UTF-8 text to a stream (see write_text).
static void say(FILE *stream, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int bytes = vsnprintf(NULL, 0, format, arguments);
    va_end(arguments);
    if (bytes > 0) {
        std::string text((size_t)bytes + 1, '\0');
        vsnprintf(&text[0], text.size(), format, again);
        text.resize((size_t)bytes);
        write_text(stream, text);
    }
    va_end(again);
}

static int usage_error(const std::string &message)
{
    say(stderr, "ombrix-pack: %s\n(see ombrix-pack --help)\n", message.c_str());
    return 2;
}

static int failure(const std::string &message)
{
    say(stderr, "ombrix-pack: %s\n", message.c_str());
    return 1;
}

static bool parse_number(const char *text, long low, long high, long *value)
{
    char *end = NULL;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || n < low || n > high)
        return false;
    *value = n;
    return true;
}

// The environment's value, or empty.
static std::string environment_value(const char *name)
{
#ifdef _WIN32
    // The narrow environment is in the ANSI code page: ask for UTF-16.
    std::wstring wide_name(name, name + strlen(name));
    DWORD units = GetEnvironmentVariableW(wide_name.c_str(), NULL, 0);
    if (units == 0)
        return std::string();
    std::wstring value(units, L'\0');
    units = GetEnvironmentVariableW(wide_name.c_str(), &value[0], units);
    value.resize(units);
    return utf8_text(value);
#else
    const char *value = getenv(name);
    return value == NULL ? std::string() : std::string(value);
#endif
}

// The launcher parts travel with the tool: ../lib/ombrix beside the program
// in the distribution and in an installation alike.
static std::string default_parts_dir()
{
    std::string from_environment = environment_value("OMBRIX_LAUNCHER_PARTS");
    if (!from_environment.empty())
        return from_environment;
    return program_folder() + "/../lib/ombrix";
}

// The folder that holds path: "." for a bare name; a root keeps its
// separator ("/", and on Windows "C:\\"; "C:" for "C:name", the current
// folder of drive C).
static std::string folder_of(const std::string &path)
{
    size_t separator = path.find_last_of(path_separators);
#ifdef _WIN32
    bool drive = path.size() >= 2 && path[1] == ':';
    if (drive && (separator == std::string::npos || separator == 2))
        return path.substr(0, separator == std::string::npos ? 2 : 3);
#endif
    if (separator == std::string::npos)
        return ".";
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

static std::string name_from_output(const std::string &output)
{
    size_t separator = output.find_last_of(path_separators);
    std::string base = separator == std::string::npos ? output : output.substr(separator + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

static bool ends_with_dll(const std::string &name)
{
    if (name.size() <= 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail)
        c = (char)tolower((unsigned char)c);
    return tail == ".dll";
}

typedef std::chrono::steady_clock::time_point moment;

static double seconds_since(const moment &start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The progress bar, drawn on standard error while it is a terminal. zstd
// reports often; the bar is redrawn at most ten times a second.
struct progress_bar {
    uint64_t total_bytes = 0;  // the archive stream, as estimated before compressing
    moment last_draw;
    bool drawn = false;
    int widest = 0;  // the longest line drawn, in characters
};

static void draw_progress(uint64_t consumed, uint64_t written, void *context)
{
    progress_bar *bar = (progress_bar *)context;
    bool done = consumed >= bar->total_bytes;
    if (bar->drawn && !done && seconds_since(bar->last_draw) < 0.1)
        return;
    bar->last_draw = std::chrono::steady_clock::now();
    bar->drawn = true;
    const int width = 30;
    uint64_t total = bar->total_bytes ? bar->total_bytes : 1;
    uint64_t shown = consumed < total ? consumed : total;
    int filled = (int)(shown * width / total);
    char cells[width + 1];
    for (int i = 0; i < width; i++)
        cells[i] = i < filled ? '#' : '.';
    cells[width] = '\0';
    char line[160];
    int length = snprintf(line, sizeof line, "compressing [%s] %3d%%  %.1f of %.1f MB -> %.1f MB", cells,
                          (int)(shown * 100 / total), (double)shown / 1e6, (double)total / 1e6, (double)written / 1e6);
    if (length > bar->widest)
        bar->widest = length;
    say(stderr, "\r%s", line);
    fflush(stderr);
}

// Blanks the bar's line with spaces, which every terminal and console
// understands (a Windows console takes no escape sequences unless asked).
static void clear_progress(const progress_bar &bar)
{
    if (bar.drawn) {
        say(stderr, "\r%*s\r", bar.widest, "");
        fflush(stderr);
    }
}

// Option codes for the long options without a short form.
enum {
    option_main = 256,
    option_name,
    option_icon,
    option_level,
    option_threads,
    option_window_log,
    option_raw_payload,
    option_launcher_parts,
    option_version,
    option_console,
    option_windowed,
    option_execution_level,
    option_file_version,
    option_product_version,
    option_company,
    option_product_name,
    option_description,
    option_copyright,
};

static const struct option long_options[] = {
    {"output", required_argument, NULL, 'o'},
    {"quiet", no_argument, NULL, 'q'},
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, option_version},
    {"main", required_argument, NULL, option_main},
    {"name", required_argument, NULL, option_name},
    {"icon", required_argument, NULL, option_icon},
    {"level", required_argument, NULL, option_level},
    {"threads", required_argument, NULL, option_threads},
    {"window-log", required_argument, NULL, option_window_log},
    {"raw-payload", required_argument, NULL, option_raw_payload},
    {"launcher-parts", required_argument, NULL, option_launcher_parts},
    {"console", no_argument, NULL, option_console},
    {"windowed", no_argument, NULL, option_windowed},
    {"execution-level", required_argument, NULL, option_execution_level},
    {"file-version", required_argument, NULL, option_file_version},
    {"product-version", required_argument, NULL, option_product_version},
    {"company", required_argument, NULL, option_company},
    {"product-name", required_argument, NULL, option_product_name},
    {"description", required_argument, NULL, option_description},
    {"copyright", required_argument, NULL, option_copyright},
    {NULL, 0, NULL, 0},
};

// The version options as given, before they become version_information.
struct version_options {
    std::string file_version, product_version, company, description, copyright, product_name;
};

// Fills o->version from the options; returns -1 to go on.
static int take_version_options(const version_options &given, pack_options *o)
{
    // One version stands for both when only one is given.
    std::string file_text = !given.file_version.empty() ? given.file_version : given.product_version;
    std::string product_text = !given.product_version.empty() ? given.product_version : given.file_version;
    // The strings in the order resource compilers write them.
    const std::pair<const char *, const std::string *> strings[] = {
        {"CompanyName", &given.company},         {"FileDescription", &given.description},
        {"FileVersion", &file_text},             {"LegalCopyright", &given.copyright},
        {"ProductName", &given.product_name},    {"ProductVersion", &product_text},
    };
    version_information &version = o->version;
    for (const auto &entry : strings) {
        if (!entry.second->empty())
            version.strings.push_back({entry.first, *entry.second});
    }
    version.present = !version.strings.empty();
    if (!version.present)
        return -1;
    if (!file_text.empty() && (!parse_four_part_version(file_text, version.file_version) ||
                               !parse_four_part_version(product_text, version.product_version)))
        return usage_error("a version is up to four numbers from 0 to 65535 joined by '.', as 1.2.3.4");
    // Checked here so that a text the resource cannot carry is a usage
    // error before any work.
    std::string bytes, error;
    if (!encode_version_resource(version, &bytes, &error))
        return usage_error(error);
    return -1;
}

// Parses the command line (getopt_long: options may follow the folder,
// "--" ends them); returns -1 to go on, else the exit status.
static int parse_options(int argc, char **argv, pack_options *o)
{
    version_options version;
    opterr = 0;  // the messages below name the option and point to --help
    int code;
    long n = 0;
    while ((code = getopt_long(argc, argv, ":o:qh", long_options, NULL)) != -1) {
        switch (code) {
        case 'h':
            write_text(stdout, usage_text);
            return 0;
        case option_version:
            write_text(stdout, version_text);
            return 0;
        case 'q':
            o->quiet = true;
            break;
        case 'o':
            o->output_path = optarg;
            break;
        case option_raw_payload:
            o->raw_payload_path = optarg;
            break;
        case option_name:
            o->application_name = optarg;
            break;
        case option_main:
            o->main_dll = optarg;
            break;
        case option_icon:
            o->icon_path = optarg;
            break;
        case option_launcher_parts:
            o->launcher_parts_dir = optarg;
            break;
        case option_level:
            if (!parse_number(optarg, 1, 22, &n))
                return usage_error("--level needs a number from 1 to 22");
            o->payload.level = (int)n;
            break;
        case option_threads:
            if (!parse_number(optarg, 1, 256, &n))
                return usage_error("--threads needs a number from 1 to 256");
            o->payload.threads = (unsigned)n;
            break;
        case option_window_log:
            if (!parse_number(optarg, min_window_log, max_window_log, &n))
                return usage_error("--window-log needs a number from 20 to 27");
            o->payload.window_log = (unsigned)n;
            o->window_log_given = true;
            break;
        case option_console:
            o->subsystem = launcher_subsystem::console;
            break;
        case option_windowed:
            o->subsystem = launcher_subsystem::windowed;
            break;
        case option_execution_level:
            if (!parse_execution_level(optarg, &o->level))
                return usage_error("--execution-level is asInvoker, highestAvailable or requireAdministrator");
            break;
        case option_file_version:
            version.file_version = optarg;
            break;
        case option_product_version:
            version.product_version = optarg;
            break;
        case option_company:
            version.company = optarg;
            break;
        case option_product_name:
            version.product_name = optarg;
            break;
        case option_description:
            version.description = optarg;
            break;
        case option_copyright:
            version.copyright = optarg;
            break;
        case ':':
            return usage_error(std::string(argv[optind - 1]) + " needs a value");
        default:
            return usage_error("unknown option " +
                               (optopt != 0 ? std::string("-") + (char)optopt : std::string(argv[optind - 1])));
        }
    }
    for (int i = optind; i < argc; i++) {
        if (!o->app_dir.empty())
            return usage_error("more than one application folder given");
        o->app_dir = argv[i];
        if (o->app_dir.empty())
            return usage_error("the application folder is an empty name");
    }
    if (o->output_path.empty())
        return usage_error("no output given (-o OUT.exe)");
    if (o->raw_payload_path.empty() == o->app_dir.empty())
        return usage_error("give either an application folder or --raw-payload FILE");
    int status = take_version_options(version, o);
    if (status >= 0)
        return status;
    if (o->launcher_parts_dir.empty())
        o->launcher_parts_dir = default_parts_dir();
    if (o->application_name.empty())
        o->application_name = name_from_output(o->output_path);
    if (!valid_application_name(o->application_name))
        return usage_error("the name '" + o->application_name +
                           "' cannot be carried in the manifest (use letters, digits, '.', '-' and '_'; "
                           "give --name)");
    if (!o->icon_path.empty()) {
        std::string error;
        std::vector<std::string> notes;
        if (!load_icon_images(o->icon_path, &o->icon_pngs, &error, &notes))
            return failure(error);
        if (!o->quiet) {
            for (const std::string &note : notes)
                say(stderr, "ombrix-pack: note: %s\n", note.c_str());
        }
    }
    return -1;
}

// An input of the pack and which file it is, so the output can be checked
// against it.
struct named_input {
    std::string name;
    file_identity identity;
};

// Notes both identities of a path (the file, and the link that may lead
// there) when it exists.
static void note_input(const std::string &name, const std::string &path, std::vector<named_input> *inputs)
{
    for (bool follow : {true, false}) {
        named_input input;
        input.name = name;
        if (identify_path(path, follow, &input.identity))
            inputs->push_back(input);
    }
}

// Whether --main's value names the file at relative_path ('/'-separated),
// as the system would open it: on Windows with either separator and
// whatever the case (names equal but for case are refused, so at most one
// file matches); on Linux exactly, where '\' is part of a name.
static bool names_main_dll(std::string wanted, const std::string &relative_path)
{
#ifdef _WIN32
    for (char &c : wanted)
        c = c == '\\' ? '/' : c;
#endif
    while (wanted.compare(0, 2, "./") == 0)
        wanted = wanted.substr(2);
#ifdef _WIN32
    return equal_ignoring_case(wanted, relative_path);
#else
    return wanted == relative_path;
#endif
}

// Checks the folder and builds the entry list: the main DLL first, then
// every other file in byte order of its path. Every file read is noted in
// *inputs. Returns -1 to go on.
static int collect_entries(pack_options *o, std::vector<payload_entry> *entries, uint64_t *input_bytes,
                           std::vector<named_input> *inputs)
{
    app_folder_scan scan;
    std::string error;
    if (!scan_app_folder(o->app_dir, &scan, &error))
        return failure(error);
    std::vector<std::string> problems = scan.problems;
    std::vector<std::string> paths;
    for (const app_file &f : scan.files)
        paths.push_back(f.relative_path);
    for (const std::string &clash : find_case_clashes(paths))
        problems.push_back(clash + " (Windows names ignore case)");

    std::vector<std::u16string> names(scan.files.size());
    for (size_t i = 0; i < scan.files.size(); i++) {
        std::string reason;
        if (!make_entry_name(scan.files[i].relative_path, &names[i], &reason))
            problems.push_back("'" + scan.files[i].relative_path + "': " + reason);
    }
    if (!problems.empty()) {
        std::string text = "cannot pack " + o->app_dir + ":";
        for (const std::string &p : problems)
            text += "\n  " + p;
        return failure(text);
    }
    if (scan.files.empty())
        return failure(o->app_dir + " holds no files");
    for (const app_file &f : scan.files) {
        inputs->push_back({o->app_dir + "/" + f.relative_path, f.identity});
        inputs->push_back({o->app_dir + "/" + f.relative_path, f.entry_identity});
    }

    size_t main_index = scan.files.size();
    if (!o->main_dll.empty()) {
        for (size_t i = 0; i < scan.files.size(); i++) {
            if (names_main_dll(o->main_dll, scan.files[i].relative_path))
                main_index = i;
        }
        if (main_index == scan.files.size())
            return failure("--main " + o->main_dll + " is not a file in " + o->app_dir);
        std::string reason;
        if (!dll_exports_function(scan.files[main_index].full_path, run_code_name, &reason))
            return failure("main DLL " + o->main_dll + " " + reason);
    } else {
        std::vector<size_t> candidates;
        std::string dlls;
        for (size_t i = 0; i < scan.files.size(); i++) {
            const std::string &p = scan.files[i].relative_path;
            if (p.find('/') != std::string::npos || !ends_with_dll(p))
                continue;
            dlls += (dlls.empty() ? "" : ", ") + p;
            std::string reason;
            if (dll_exports_function(scan.files[i].full_path, run_code_name, &reason))
                candidates.push_back(i);
        }
        if (candidates.size() > 1) {
            std::string found;
            for (size_t i : candidates)
                found += (found.empty() ? "" : ", ") + scan.files[i].relative_path;
            return failure("several DLLs export run_code (" + found + "); choose one with --main");
        }
        if (candidates.empty()) {
            // --main can help only when a DLL deeper down exports run_code.
            std::string deeper;
            for (const app_file &f : scan.files) {
                std::string reason;
                if (f.relative_path.find('/') != std::string::npos && ends_with_dll(f.relative_path) &&
                    dll_exports_function(f.full_path, run_code_name, &reason))
                    deeper += (deeper.empty() ? "" : ", ") + f.relative_path;
            }
            std::string text = "no DLL directly in " + o->app_dir + " exports run_code (DLLs there: " +
                               (dlls.empty() ? "none" : dlls) + ")";
            if (!deeper.empty())
                text += "; deeper in the folder " + deeper + " do: choose one with --main";
            else
                text += "; the main DLL must export int run_code(int argc, wchar_t **argv, const wchar_t *path)";
            return failure(text);
        }
        main_index = candidates[0];
    }

    *input_bytes = 0;
    entries->clear();
    for (size_t k = 0; k <= scan.files.size(); k++) {
        // k == 0 is the main DLL; then the others in order.
        size_t i = k == 0 ? main_index : k - 1;
        if (k > 0 && i == main_index)
            continue;
        payload_entry entry;
        entry.name = names[i];
        entry.content = content_from_file(scan.files[i].full_path);
        entries->push_back(entry);
        *input_bytes += scan.files[i].bytes;
    }
    // A warning, not a refusal, and shown even with --quiet: without the
    // DLL the packed application fails at start with a message that does
    // not say which DLL is missing.
    for (const missing_dll &m : find_missing_dlls(scan.files))
        say(stderr, "ombrix-pack: warning: %s %s %s, which is neither in %s nor part of Windows\n",
            m.importer.c_str(), m.delay_loaded ? "delay-loads" : "imports", m.dll.c_str(), o->app_dir.c_str());
    if (!o->quiet) {
        for (const std::string &d : scan.empty_directories)
            say(stderr, "ombrix-pack: note: empty directory '%s' is not carried (the archive lists files only)\n",
                d.c_str());
    }
    return -1;
}

// The archive stream's length: each entry's name, its terminator and its
// size, the contents, and the end marker.
static uint64_t archive_stream_bytes(const std::vector<payload_entry> &entries, uint64_t content_bytes)
{
    uint64_t stream = 2 + content_bytes;
    for (const payload_entry &e : entries)
        stream += 2 * (e.name.size() + 1) + 8;
    return stream;
}

// The smallest window that holds the whole archive stream, within the
// decoder's limits: a small application should not make the launcher
// reserve 128 MiB.
static unsigned window_log_for(uint64_t stream)
{
    unsigned log = min_window_log;
    while (log < max_window_log && (1ull << log) < stream)
        log++;
    return log;
}

// Refuses an output that would harm an input or be packed into itself, and
// one that is not a file to replace. Returns -1 to go on.
static int check_output(const pack_options &o, const std::vector<named_input> &inputs)
{
    const std::string &output = o.output_path;
    std::string folder = folder_of(output);
    // Opened following links: a folder reached through a symbolic link or
    // a junction is a folder to write in.
    file_facts target;
    if (!examine_path(folder, true, &target) || !target.directory)
        return failure("cannot create " + output + ": the folder " + folder + " does not exist");
    switch (kind_of_path(output)) {
    case path_kind::directory:
        return failure("cannot write " + output + ": it is a directory");
    case path_kind::symbolic_link:
        // The finished executable replaces a link to a file; a link to a
        // directory is refused now, not after the whole compression (the
        // rename would replace it on Linux and fail on Windows).
        if (examine_path(output, true, &target) && target.directory)
            return failure("cannot write " + output + ": it is a directory");
        break;
    case path_kind::other:
        return failure("cannot write " + output + ": it exists and is not a regular file (a device, pipe or socket)");
    default:
        break;
    }
    if (!o.app_dir.empty() && path_is_within(o.app_dir, folder))
        return failure("the output " + output + " lies inside the application folder " + o.app_dir +
                       ", so the next pack of the folder would carry it: write it elsewhere");
    for (bool follow : {true, false}) {
        file_identity identity;
        if (!identify_path(output, follow, &identity))
            continue;
        for (const named_input &input : inputs) {
            if (input.identity == identity)
                return failure("the output " + output + " is, or links to, the input " + input.name +
                               "; ombrix-pack never replaces an input");
        }
    }
    return -1;
}

// The payload of a pack of a folder, compressed straight into the
// executable.
struct folder_payload {
    const std::vector<payload_entry> *entries;
    const payload_options *options;
    payload_summary summary;
};

static bool take_payload_bytes(const void *bytes, size_t count, void *writer, std::string *error)
{
    return add_payload_bytes(static_cast<executable_writer *>(writer), bytes, count, error);
}

static bool compress_folder(executable_writer *writer, void *context, std::string *error)
{
    folder_payload *payload = static_cast<folder_payload *>(context);
    return write_payload_to(*payload->entries, *payload->options, take_payload_bytes, writer, &payload->summary,
                            error);
}

static bool copy_raw_payload(executable_writer *writer, void *path, std::string *error)
{
    return add_payload_file(writer, *static_cast<const std::string *>(path), error);
}

// The executable's resources: the manifest with the name and execution
// level, the icon, the version information when asked for.
static bool make_resources(const pack_options &o, const launcher_parts &parts, executable_resources *resources,
                           std::string *error)
{
    if (!render_launcher_manifest(parts.manifest_template, o.application_name, execution_level_name(o.level),
                                  &resources->manifest, error))
        return false;
    resources->icon_pngs = o.icon_pngs.empty() ? parts.default_icon_pngs : o.icon_pngs;
    resources->version.clear();
    return !o.version.present || encode_version_resource(o.version, &resources->version, error);
}

static int pack_main(int argc, char **argv)
{
    // Case-insensitive name checks use the C library's wide case mapping,
    // which covers more than ASCII only outside the "C" locale (on Windows
    // the user's locale, whose mapping is the system's own).
#ifdef _WIN32
    setlocale(LC_CTYPE, "");
#else
    setlocale(LC_CTYPE, "C.UTF-8");
#endif
    moment start = std::chrono::steady_clock::now();
    install_interrupt_cleanup();

    pack_options o;
    o.payload.threads = processor_count();
    int status = parse_options(argc, argv, &o);
    if (status >= 0)
        return status;
    // Everything the executable is made from is read and checked before
    // the long compression.
    std::string error;
    launcher_parts parts;
    executable_resources resources;
    if (!load_launcher_parts(o.launcher_parts_dir, o.subsystem, o.icon_pngs.empty(), &parts, &error) ||
        !make_resources(o, parts, &resources, &error))
        return failure(error);

    std::vector<named_input> inputs;
    for (const std::string &part : launcher_part_files(o.subsystem, o.icon_pngs.empty()))
        note_input("launcher part " + part, o.launcher_parts_dir + "/" + part, &inputs);
    if (!o.icon_path.empty())
        note_input(o.icon_path, o.icon_path, &inputs);
    if (!o.raw_payload_path.empty())
        note_input(o.raw_payload_path, o.raw_payload_path, &inputs);

    std::vector<payload_entry> entries;
    uint64_t input_bytes = 0;
    if (o.raw_payload_path.empty()) {
        status = collect_entries(&o, &entries, &input_bytes, &inputs);
        if (status >= 0)
            return status;
    }
    status = check_output(o, inputs);
    if (status >= 0)
        return status;

    if (!o.raw_payload_path.empty()) {
        if (!write_executable_at(parts.image, copy_raw_payload, &o.raw_payload_path, resources, o.output_path, &error))
            return failure(error);
        if (!o.quiet)
            say(stdout, "ombrix-pack: wrote %s\n", o.output_path.c_str());
        return 0;
    }

    uint64_t stream_bytes = archive_stream_bytes(entries, input_bytes);
    if (!o.window_log_given)
        o.payload.window_log = window_log_for(stream_bytes);
    progress_bar bar;
    bar.total_bytes = stream_bytes;
    if (!o.quiet && standard_error_is_terminal()) {
        o.payload.progress = draw_progress;
        o.payload.progress_context = &bar;
    }
    folder_payload payload;
    payload.entries = &entries;
    payload.options = &o.payload;
    bool ok = write_executable_at(parts.image, compress_folder, &payload, resources, o.output_path, &error);
    clear_progress(bar);
    if (!ok)
        return failure(error);
    if (!o.quiet) {
        const payload_summary &summary = payload.summary;
        say(stdout, "ombrix-pack: %s: %zu files, %llu bytes in, %llu payload bytes (%.2f:1), %.1f s\n",
            o.output_path.c_str(), entries.size(), (unsigned long long)input_bytes,
            (unsigned long long)summary.payload_bytes,
            summary.payload_bytes ? (double)summary.stream_bytes / (double)summary.payload_bytes : 0.0,
            seconds_since(start));
    }
    return 0;
}

#ifdef _WIN32
// Windows hands the arguments over in UTF-16; the tool works in UTF-8.
int wmain(int argc, wchar_t **wide_argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(utf8_text(wide_argv[i]));
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return pack_main(argc, argv.data());
}
#else
int main(int argc, char **argv)
{
    return pack_main(argc, argv);
}
#endif
