// link_launcher: turns a payload file into a launcher executable. The one
// place that knows how an executable is put together: the payload goes into
// the image's read-only data with payload_start and payload_length fixed at
// link time, the manifest and icon group become resources, and the launcher
// library is linked statically with the mingw-w64 toolchain.
#pragma once

#include <string>
#include <vector>

#include "packer/launcher_manifest.h"

struct link_request {
    std::string launcher_parts_dir;   // libombrix_launcher.a, launcher_entry.o, libzstd.a, ...
    std::string payload_path;         // the whole attached payload (header to trailer)
    std::string output_path;          // the executable to write
    std::string application_name;     // the manifest's assembly identity name
    // The seven icon images, PNG-encoded, 16 to 256 pixels in order; empty
    // for the default icon from the launcher parts.
    std::vector<std::string> icon_pngs;
};

// Sizes of the icon group's images, in order.
extern const int icon_sizes[7];

// What the link needs besides the payload: the toolchain, a name the
// manifest can carry, and the launcher parts. Checked again by link_launcher;
// callers check first so that a long compression is not wasted.
bool check_link_inputs(const link_request &request, std::string *error);

// Writes request.output_path, or leaves no file there and explains in *error.
bool link_launcher(const link_request &request, std::string *error);

// The toolchain programs the link runs; *missing names the first one absent.
bool find_link_toolchain(std::string *missing);
