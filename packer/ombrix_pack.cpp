// ombrix-pack: the command-line packing tool. Parses the options, checks the
// application folder before anything is written, then has the payload
// writer compress the folder and the linker wrap it into one executable.
#include <errno.h>
#include <locale.h>
#include <strings.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "packer/app_folder.h"
#include "packer/entry_names.h"
#include "packer/icon_images.h"
#include "packer/launcher_linker.h"
#include "packer/payload_writer.h"
#include "packer/pe_exports.h"

static const char usage_text[] =
    "usage: ombrix-pack [options] -o OUT.exe APPDIR\n"
    "       ombrix-pack [options] --raw-payload FILE -o OUT.exe\n"
    "\n"
    "Packs every file below APPDIR into one Windows executable that unpacks\n"
    "them to a temporary folder, runs the main DLL's run_code and cleans up.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT.exe   the executable to write\n"
    "  --main PATH            the main DLL, relative to APPDIR (default: the one\n"
    "                         DLL directly in APPDIR that exports run_code)\n"
    "  --name NAME            the manifest's assembly identity name (default:\n"
    "                         OUT's file name without extension); letters, digits,\n"
    "                         '.', '-' and '_'\n"
    "  --icon FILE            an .ico with the sizes 16, 24, 32, 48, 64, 128 and 256,\n"
    "                         or one square PNG of at least 256 pixels\n"
    "  --level N              zstd level, 1 to 22 (default: 19)\n"
    "  --threads N            compression threads (default: all cores); the output\n"
    "                         is the same for every thread count\n"
    "  --window-log N         zstd window 2^N, 20 to 27 (default: the smallest that\n"
    "                         holds the archive); it sets the launcher's peak memory\n"
    "  --raw-payload FILE     link FILE's bytes as the payload, unchanged\n"
    "  --launcher-parts DIR   the launcher's parts (default: ../lib/ombrix beside\n"
    "                         this program, or $OMBRIX_LAUNCHER_PARTS)\n"
    "  --quiet                print nothing but errors\n"
    "  --version              print the version and exit\n"
    "  --help                 print this help and exit\n"
    "\n"
    "Symbolic links to files are packed as the file they point to; links to\n"
    "directories, dangling links and special files are refused. Empty\n"
    "directories cannot be carried (the archive lists files only).\n";

static const char version_text[] = "ombrix-pack 0.1.0\n";
static const char run_code_name[] = "run_code";
static const unsigned min_window_log = 20;
static const unsigned max_window_log = 27;  // the launcher's decoder limit

struct pack_options {
    link_request link;
    std::string app_dir;
    std::string main_dll;
    std::string icon_path;
    payload_options payload;
    bool window_log_given = false;
    bool quiet = false;
};

static int usage_error(const std::string &message)
{
    fprintf(stderr, "ombrix-pack: %s\n(see ombrix-pack --help)\n", message.c_str());
    return 2;
}

static int failure(const std::string &message)
{
    fprintf(stderr, "ombrix-pack: %s\n", message.c_str());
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

static std::string default_parts_dir()
{
    const char *from_environment = getenv("OMBRIX_LAUNCHER_PARTS");
    if (from_environment != NULL && *from_environment != 0)
        return from_environment;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, (size_t)n) : std::string(".");
    size_t slash = program.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/../lib/ombrix";
}

static std::string name_from_output(const std::string &output)
{
    size_t slash = output.find_last_of('/');
    std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

static bool ends_with_dll(const std::string &name)
{
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0;
}

static double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The progress bar, drawn on standard error while it is a terminal. zstd
// reports often; the bar is redrawn at most ten times a second.
struct progress_bar {
    uint64_t total_bytes = 0;  // the archive stream, as estimated before compressing
    timespec last_draw = {0, 0};
    bool drawn = false;
};

static void draw_progress(uint64_t consumed, uint64_t written, void *context)
{
    progress_bar *bar = (progress_bar *)context;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    bool done = consumed >= bar->total_bytes;
    if (bar->drawn && !done && seconds_since(bar->last_draw) < 0.1)
        return;
    bar->last_draw = now;
    bar->drawn = true;
    const int width = 30;
    uint64_t total = bar->total_bytes ? bar->total_bytes : 1;
    uint64_t shown = consumed < total ? consumed : total;
    int filled = (int)(shown * width / total);
    char cells[width + 1];
    for (int i = 0; i < width; i++)
        cells[i] = i < filled ? '#' : '.';
    cells[width] = '\0';
    fprintf(stderr, "\rcompressing [%s] %3d%%  %.1f of %.1f MB -> %.1f MB", cells, (int)(shown * 100 / total),
            (double)shown / 1e6, (double)total / 1e6, (double)written / 1e6);
    fflush(stderr);
}

static void clear_progress(const progress_bar &bar)
{
    if (bar.drawn) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
}

// Parses the command line; returns -1 to go on, else the exit status.
static int parse_options(int argc, char **argv, pack_options *o)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        auto take = [&](std::string *into) {
            if (value == NULL)
                return false;
            *into = value;
            i++;
            return true;
        };
        long n = 0;
        if (arg == "--help" || arg == "-h") {
            fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--version") {
            fputs(version_text, stdout);
            return 0;
        } else if (arg == "--quiet" || arg == "-q") {
            o->quiet = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!take(&o->link.output_path))
                return usage_error("-o needs a file name");
        } else if (arg == "--raw-payload") {
            if (!take(&o->link.payload_path))
                return usage_error("--raw-payload needs a file name");
        } else if (arg == "--name") {
            if (!take(&o->link.application_name))
                return usage_error("--name needs a value");
        } else if (arg == "--main") {
            if (!take(&o->main_dll))
                return usage_error("--main needs a path");
        } else if (arg == "--icon") {
            if (!take(&o->icon_path))
                return usage_error("--icon needs a file");
        } else if (arg == "--launcher-parts") {
            if (!take(&o->link.launcher_parts_dir))
                return usage_error("--launcher-parts needs a directory");
        } else if (arg == "--level") {
            if (value == NULL || !parse_number(value, 1, 22, &n))
                return usage_error("--level needs a number from 1 to 22");
            o->payload.level = (int)n;
            i++;
        } else if (arg == "--threads") {
            if (value == NULL || !parse_number(value, 1, 256, &n))
                return usage_error("--threads needs a number from 1 to 256");
            o->payload.threads = (unsigned)n;
            i++;
        } else if (arg == "--window-log") {
            if (value == NULL || !parse_number(value, min_window_log, max_window_log, &n))
                return usage_error("--window-log needs a number from 20 to 27");
            o->payload.window_log = (unsigned)n;
            o->window_log_given = true;
            i++;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (o->app_dir.empty()) {
            o->app_dir = arg;
        } else {
            return usage_error("more than one application folder given");
        }
    }
    if (o->link.output_path.empty())
        return usage_error("no output given (-o OUT.exe)");
    if (o->link.payload_path.empty() == o->app_dir.empty())
        return usage_error("give either an application folder or --raw-payload FILE");
    if (o->link.launcher_parts_dir.empty())
        o->link.launcher_parts_dir = default_parts_dir();
    if (o->link.application_name.empty())
        o->link.application_name = name_from_output(o->link.output_path);
    if (!valid_application_name(o->link.application_name))
        return usage_error("the name '" + o->link.application_name +
                           "' cannot be carried in the manifest (use letters, digits, '.', '-' and '_'; "
                           "give --name)");
    if (!o->icon_path.empty()) {
        std::string error;
        if (!load_icon_images(o->icon_path, &o->link.icon_pngs, &error))
            return failure(error);
    }
    return -1;
}

// Checks the folder and builds the entry list: the main DLL first, then
// every other file in byte order of its path. Returns -1 to go on.
static int collect_entries(pack_options *o, std::vector<payload_entry> *entries, uint64_t *input_bytes)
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

    size_t main_index = scan.files.size();
    if (!o->main_dll.empty()) {
        std::string wanted = o->main_dll;
        while (wanted.compare(0, 2, "./") == 0)
            wanted = wanted.substr(2);
        for (size_t i = 0; i < scan.files.size(); i++) {
            if (scan.files[i].relative_path == wanted)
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
        if (candidates.size() != 1) {
            std::string found;
            for (size_t i : candidates)
                found += (found.empty() ? "" : ", ") + scan.files[i].relative_path;
            return failure(candidates.empty()
                               ? "no DLL directly in " + o->app_dir + " exports run_code (DLLs found: " +
                                     (dlls.empty() ? "none" : dlls) + "); give --main"
                               : "several DLLs export run_code (" + found + "); choose one with --main");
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
    if (!o->quiet) {
        for (const std::string &d : scan.empty_directories)
            fprintf(stderr, "ombrix-pack: note: empty directory '%s' is not carried (the archive lists files only)\n",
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

int main(int argc, char **argv)
{
    // Case-insensitive name checks use the C library's wide case mapping.
    setlocale(LC_CTYPE, "C.UTF-8");
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);

    pack_options o;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    o.payload.threads = cores > 0 ? (unsigned)cores : 1;
    int status = parse_options(argc, argv, &o);
    if (status >= 0)
        return status;
    // Everything the link needs is checked before the long compression.
    std::string error;
    if (!check_link_inputs(o.link, &error))
        return failure(error);

    if (!o.link.payload_path.empty()) {
        if (!link_launcher(o.link, &error))
            return failure(error);
        if (!o.quiet)
            printf("ombrix-pack: wrote %s\n", o.link.output_path.c_str());
        return 0;
    }

    std::vector<payload_entry> entries;
    uint64_t input_bytes = 0;
    status = collect_entries(&o, &entries, &input_bytes);
    if (status >= 0)
        return status;
    uint64_t stream_bytes = archive_stream_bytes(entries, input_bytes);
    if (!o.window_log_given)
        o.payload.window_log = window_log_for(stream_bytes);
    progress_bar bar;
    bar.total_bytes = stream_bytes;
    if (!o.quiet && isatty(STDERR_FILENO)) {
        o.payload.progress = draw_progress;
        o.payload.progress_context = &bar;
    }

    // The payload goes to a temporary file beside the output and is removed
    // whatever happens; the linker leaves no partial executable behind.
    std::string payload_path = o.link.output_path + ".payload.tmp";
    payload_summary summary;
    bool ok = write_payload_file(entries, o.payload, payload_path, &summary, &error);
    clear_progress(bar);
    if (ok) {
        o.link.payload_path = payload_path;
        ok = link_launcher(o.link, &error);
    }
    unlink(payload_path.c_str());
    if (!ok)
        return failure(error);
    if (!o.quiet) {
        printf("ombrix-pack: %s: %zu files, %llu bytes in, %llu payload bytes (%.2f:1), %.1f s\n",
               o.link.output_path.c_str(), entries.size(), (unsigned long long)input_bytes,
               (unsigned long long)summary.payload_bytes,
               summary.payload_bytes ? (double)summary.stream_bytes / (double)summary.payload_bytes : 0.0,
               seconds_since(start));
    }
    return 0;
}
