// ombrix-pack: the command-line packing tool. Parses options, finds the
// launcher parts and hands the work to the payload writer and the linker.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "packer/launcher_linker.h"

static const char usage_text[] =
    "usage: ombrix-pack [options] --raw-payload FILE -o OUT.exe\n"
    "\n"
    "Links a launcher executable whose attached payload is exactly FILE's bytes.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT.exe     the executable to write\n"
    "  --raw-payload FILE       a complete payload (header, zstd frame, padding, trailer)\n"
    "  --name NAME              the manifest's assembly identity name\n"
    "                           (default: OUT's file name without extension)\n"
    "  --launcher-parts DIR     where the launcher library and resources are\n"
    "                           (default: ../lib/ombrix beside this program,\n"
    "                           or $OMBRIX_LAUNCHER_PARTS)\n"
    "  --quiet                  print nothing on success\n"
    "  --version                print the version and exit\n"
    "  --help                   print this help and exit\n";

static const char version_text[] = "ombrix-pack 0.1.0\n";

static int usage_error(const char *message)
{
    fprintf(stderr, "ombrix-pack: %s\n\n%s", message, usage_text);
    return 2;
}

static std::string default_parts_dir(const char *argv0)
{
    const char *from_environment = getenv("OMBRIX_LAUNCHER_PARTS");
    if (from_environment != NULL && *from_environment != 0)
        return from_environment;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, (size_t)n) : std::string(argv0);
    std::string dir = program.substr(0, program.find_last_of('/') == std::string::npos ? 0 : program.find_last_of('/'));
    return (dir.empty() ? "." : dir) + "/../lib/ombrix";
}

static std::string name_from_output(const std::string &output)
{
    size_t slash = output.find_last_of('/');
    std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

int main(int argc, char **argv)
{
    link_request request;
    bool quiet = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&](std::string *into) {
            if (i + 1 >= argc)
                return false;
            *into = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--version") {
            fputs(version_text, stdout);
            return 0;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(&request.output_path))
                return usage_error("-o needs a file name");
        } else if (arg == "--raw-payload") {
            if (!value(&request.payload_path))
                return usage_error("--raw-payload needs a file name");
        } else if (arg == "--name") {
            if (!value(&request.application_name))
                return usage_error("--name needs a value");
        } else if (arg == "--launcher-parts") {
            if (!value(&request.launcher_parts_dir))
                return usage_error("--launcher-parts needs a directory");
        } else {
            return usage_error(("unknown option or argument: " + arg).c_str());
        }
    }
    if (request.output_path.empty())
        return usage_error("no output given (-o OUT.exe)");
    if (request.payload_path.empty())
        return usage_error("no payload given (--raw-payload FILE)");
    if (request.launcher_parts_dir.empty())
        request.launcher_parts_dir = default_parts_dir(argv[0]);
    if (request.application_name.empty())
        request.application_name = name_from_output(request.output_path);

    std::string error;
    if (!link_launcher(request, &error)) {
        fprintf(stderr, "ombrix-pack: %s\n", error.c_str());
        return 1;
    }
    if (!quiet)
        printf("ombrix-pack: wrote %s\n", request.output_path.c_str());
    return 0;
}
