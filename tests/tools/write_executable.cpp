// write-executable: drives the executable writer from the command line, so
// tests can make executables from a launcher image template without the
// linker: a payload file, the manifest template with a name and execution
// level, the seven icon images of a directory, and version information.
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "packer/input_file.h"
#include "packer/launcher_manifest.h"
#include "packer/pe_writer.h"
#include "packer/version_resource.h"

namespace {

// Each size names one file, icon-N.png, in the icons directory, and icon_pngs is filled in this
// ascending order, so the 16-pixel image comes first and the 256-pixel image last.
const int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};
// Manifests and icon images are small; this only stops a wrong path early.
const size_t max_resource_file_bytes = 16u << 20;

// Each option listed here is parsed as a flag followed by exactly one value.
const char usage_text[] =
    "usage: write-executable --template EXE --payload FILE --manifest-template FILE\n"
    "                        --icons DIR -o OUT [options]\n"
    "  --template EXE            a launcher image template\n"
    "  --payload FILE            the attached payload, written unchanged\n"
    "  --manifest-template FILE  the manifest template (launcher.manifest.in)\n"
    "  --icons DIR               icon-16.png ... icon-256.png, the seven images\n"
    "  --name NAME               the manifest's application name (default: app)\n"
    "  --execution-level LEVEL   asInvoker (default), highestAvailable or requireAdministrator\n"
    "  --file-version A.B.C.D    adds version information with this file version\n"
    "  --product-version A.B.C.D adds version information with this product version\n"
    "  --string KEY=VALUE        adds a string to the version information (UTF-8; repeatable)\n"
    "  -o OUT                    the executable to write\n";

// Prints the message, then the whole usage text, to standard error; status 2 keeps argument errors
// apart from the status 1 used for failures once parsing is done.
int usage_error(const std::string &message)
{
    fprintf(stderr, "write-executable: %s\n%s", message.c_str(), usage_text);
    return 2;
}

}  // namespace

// Parses the options into the request and version information, renders the manifest, encodes the
// version resource only if a version option was given, reads the seven icons, then writes; the
// first failure ends the run with its error text.
int write_executable_main(int argc, char **argv)
{
    executable_request request;
    std::string manifest_template_path, icons_dir, name = "app", level = "asInvoker";
    version_information version;
    // The loop takes the options in pairs: a trailing "--name" alone reports "--name needs a
    // value", and "--bogus x" consumes x before it reports "unknown option --bogus".
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc)
            return usage_error(option + " needs a value");
        // The ++i makes the loop skip the value it has just taken.
        std::string value = argv[++i];
        if (option == "--template") {
            request.template_path = value;
        } else if (option == "--payload") {
            request.payload_path = value;
        } else if (option == "--manifest-template") {
            manifest_template_path = value;
        } else if (option == "--icons") {
            icons_dir = value;
        } else if (option == "--name") {
            name = value;
        } else if (option == "--execution-level") {
            level = value;
        } else if (option == "--file-version" || option == "--product-version") {
            // The option chooses which array the version parser fills; both arrays belong to the
            // same version_information.
            uint16_t *parts = option == "--file-version" ? version.file_version : version.product_version;
            if (!parse_four_part_version(value, parts))
                return usage_error(option + " needs up to four numbers 0 to 65535, as 1.2.3.4");
            // Any version option turns on the version resource; a --string alone also does, with
            // the version arrays left as version_information holds them.
            version.present = true;
        } else if (option == "--string") {
            // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c", and "k="
            // gives an empty value.
            size_t eq = value.find('=');
            if (eq == std::string::npos)
                return usage_error("--string needs KEY=VALUE");
            version.strings.push_back({value.substr(0, eq), value.substr(eq + 1)});
            version.present = true;
        } else if (option == "-o") {
            request.output_path = value;
        } else {
            return usage_error("unknown option " + option);
        }
    }
    // Name and level have defaults, so only these five are required; they are checked after the
    // loop, which lets the options come in any order.
    if (request.template_path.empty() || request.payload_path.empty() || manifest_template_path.empty() ||
        icons_dir.empty() || request.output_path.empty())
        return usage_error("--template, --payload, --manifest-template, --icons and -o are needed");

    std::string error, manifest_template;
    // Short-circuiting means the template is rendered only if it was read; both steps report
    // through the same error string.
    if (!read_whole_file(manifest_template_path, max_resource_file_bytes, &manifest_template, &error) ||
        !render_launcher_manifest(manifest_template, name, level, &request.resources.manifest, &error)) {
        fprintf(stderr, "write-executable: %s\n", error.c_str());
        return 1;
    }
    // With no version option, request.resources.version keeps its default value.
    if (version.present && !encode_version_resource(version, &request.resources.version, &error)) {
        fprintf(stderr, "write-executable: %s\n", error.c_str());
        return 1;
    }
    // All seven images must exist; the first unreadable one ends the run before
    // write_executable_file is reached.
    for (int size : icon_sizes) {
        std::string png;
        if (!read_whole_file(icons_dir + "/icon-" + std::to_string(size) + ".png", max_resource_file_bytes, &png,
                             &error)) {
            fprintf(stderr, "write-executable: %s\n", error.c_str());
            return 1;
        }
        request.resources.icon_pngs.push_back(png);
    }
    // The writer is called only after every resource has been placed in the request.
    if (!write_executable_file(request, &error)) {
        fprintf(stderr, "write-executable: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

#ifdef _WIN32
// Windows hands the arguments over in UTF-16; the tool works in UTF-8.
int wmain(int argc, wchar_t **wide_argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        // Because the length is -1, the input is read up to its terminator, and the size returned
        // includes the terminator.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, NULL, 0, NULL, NULL);
        // If the conversion fails, bytes is 0; one unit keeps &argument[0] valid, and the resize
        // below then leaves an empty argument.
        std::string argument(bytes > 0 ? (size_t)bytes : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1, &argument[0], bytes, NULL, NULL);
        // This drops the terminator that the conversion wrote into the string.
        argument.resize(argument.size() - 1);
        arguments.push_back(argument);
    }
    std::vector<char *> argv;
    // The pointers are taken only after arguments is complete, so no later push_back can move the
    // strings they point into.
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    // A null entry ends the vector, as argv[argc] does in C.
    argv.push_back(nullptr);
    return write_executable_main(argc, argv.data());
}
#else
int main(int argc, char **argv)
{
    return write_executable_main(argc, argv);
}
#endif
