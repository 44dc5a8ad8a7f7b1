// Test support for the native tests: run a shell command and capture what it
// prints, read and write whole files, and a scratch directory per test that
// is removed with everything in it.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

struct command_result {
    int status;          // exit status, -1 when the command did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

inline command_result run_command(const std::string &command)
{
    std::string line = command + " 2>&1";
    FILE *pipe = popen(line.c_str(), "r");
    command_result r{-1, ""};
    if (pipe == NULL)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_all(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool path_exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A fresh directory under /tmp, removed by its destructor.
struct scratch_directory {
    std::string path;
    explicit scratch_directory(const char *label)
    {
        std::string pattern = std::string("/tmp/") + label + ".XXXXXX";
        if (mkdtemp(&pattern[0]) != NULL)
            path = pattern;
    }
    ~scratch_directory()
    {
        if (!path.empty())
            run_command("chmod -R u+rwx '" + path + "'; rm -rf '" + path + "'");
    }
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
};
