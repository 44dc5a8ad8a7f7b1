// load_launcher_parts: the files of launcher_part_files read with
// input_file; the template checked by read_launcher_template, the default
// icon's images by the icon group encoder that the writer will use.
#include "packer/launcher_parts.h"

#include "packer/icon_images.h"
#include "packer/input_file.h"
#include "packer/resource_section.h"

namespace {

// Templates are a few hundred KB, the manifest and icon images far less:
// anything much larger is not a part.
const size_t max_part_bytes = 64u << 20;

const char manifest_template_file[] = "launcher.manifest.in";

std::string template_file(launcher_subsystem subsystem)
{
    return subsystem == launcher_subsystem::console ? "launcher-console.exe" : "launcher-windowed.exe";
}

std::string default_icon_file(int size)
{
    return "default-icon/icon-" + std::to_string(size) + ".png";
}

bool read_part(const std::string &folder, const std::string &name, std::string *content, std::string *error)
{
    std::string reason;
    if (read_whole_file(folder + "/" + name, max_part_bytes, content, &reason))
        return true;
    *error = "launcher part " + folder + "/" + name + " cannot be read (" + reason +
             "); --launcher-parts names the folder that holds the parts";
    return false;
}

}  // namespace

std::vector<std::string> launcher_part_files(launcher_subsystem subsystem, bool default_icon)
{
    std::vector<std::string> files = {template_file(subsystem), manifest_template_file};
    if (default_icon) {
        for (int size : icon_sizes)
            files.push_back(default_icon_file(size));
    }
    return files;
}

bool load_launcher_parts(const std::string &folder, launcher_subsystem subsystem, bool default_icon,
                         launcher_parts *parts, std::string *error)
{
    std::string template_bytes, reason;
    if (!read_part(folder, template_file(subsystem), &template_bytes, error))
        return false;
    if (!read_launcher_template(template_bytes, &parts->image, &reason)) {
        *error = "launcher part " + folder + "/" + template_file(subsystem) + " is not a launcher template: " + reason;
        return false;
    }
    if (!read_part(folder, manifest_template_file, &parts->manifest_template, error))
        return false;
    parts->default_icon_pngs.clear();
    if (default_icon) {
        for (int size : icon_sizes) {
            std::string png;
            if (!read_part(folder, default_icon_file(size), &png, error))
                return false;
            parts->default_icon_pngs.push_back(png);
        }
        std::string group;
        if (!encode_icon_group(parts->default_icon_pngs, &group, &reason)) {
            *error = "launcher part " + folder + "/default-icon is damaged: " + reason;
            return false;
        }
    }
    return true;
}
