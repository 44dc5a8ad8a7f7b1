// tool_environment on POSIX systems (Linux: /proc/self/exe).
#include "packer/tool_environment.h"

#include <unistd.h>

namespace {

// Longest program path read; PATH_MAX on Linux.
const size_t max_program_path_bytes = 4096;

}  // namespace

std::string program_folder()
{
    char self[max_program_path_bytes];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink neither terminates the path nor reports truncation, so a result that fills the
    // buffer (less one byte) is taken as possibly cut short.
    if (n <= 0 || (size_t)n >= sizeof self - 1)
        return ".";
    std::string program(self, (size_t)n);
    size_t slash = program.find_last_of('/');
    // For example "/usr/bin/ombrix-pack" gives "/usr/bin", and "/ombrix-pack" gives "/" rather
    // than an empty folder.
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : program.substr(0, slash);
}

unsigned processor_count()
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the count is unknown.
    return cores > 0 ? (unsigned)cores : 1;
}

bool standard_error_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

void write_text(FILE *stream, const std::string &text)
{
    fwrite(text.data(), 1, text.size(), stream);
}
