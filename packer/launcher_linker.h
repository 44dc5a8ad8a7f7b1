// link_launcher: turns a payload file into a launcher executable. The one
// place that knows how an executable is put together: the payload goes into
// the image's read-only data with payload_start and payload_length fixed at
// link time, the manifest and icon group become resources, and the launcher
// library is linked statically with the mingw-w64 toolchain.
#pragma once

#include <string>
#include <vector>

#include "packer/launcher_manifest.h"
#include "packer/version_resource.h"

struct private_workspace;

// The subsystem in the PE header: windowed (GUI, no console of its own; the
// default) or console (cmd.exe waits for it, and it shares the console it is
// started from).
enum class launcher_subsystem { windowed, console };

struct link_request {
    std::string launcher_parts_dir;   // libombrix_launcher.a, launcher_entry.o, libzstd.a, ...
    std::string payload_path;         // the whole attached payload (header to trailer)
    std::string output_path;          // the executable to write
    std::string application_name;     // the manifest's assembly identity name
    // The seven icon images, PNG-encoded, 16 to 256 pixels in order; empty
    // for the default icon from the launcher parts.
    std::vector<std::string> icon_pngs;
    launcher_subsystem subsystem = launcher_subsystem::windowed;
    execution_level level = execution_level::as_invoker;
    version_information version;  // version.present false: no version resource
};

// Sizes of the icon group's images, in order.
extern const int icon_sizes[7];

// What the link needs besides the payload: the toolchain, a name the
// manifest can carry, and the launcher parts. Checked again by link_launcher;
// callers check first so that a long compression is not wasted.
bool check_link_inputs(const link_request &request, std::string *error);

// The launcher part files a request reads (relative to the parts dir).
std::vector<std::string> launcher_part_files(const link_request &request);

// Links in the workspace and renames the result to request.output_path;
// on failure the output path is untouched and *error explains.
bool link_launcher(const link_request &request, private_workspace *workspace, std::string *error);

// The toolchain programs the link runs; *missing names the first one absent.
bool find_link_toolchain(std::string *missing);
