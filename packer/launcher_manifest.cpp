// render_launcher_manifest: fills the two placeholders of the manifest
// template. The name's characters are restricted (valid_application_name) and
// the level is one of three words, so neither needs escaping in XML.
#include "packer/launcher_manifest.h"

namespace {

const char name_placeholder[] = "@OMBRIX_APPLICATION_NAME@";
const char level_placeholder[] = "@OMBRIX_EXECUTION_LEVEL@";

bool replace_once(std::string *text, const std::string &placeholder, const std::string &value, std::string *error)
{
    size_t at = text->find(placeholder);
    if (at == std::string::npos) {
        *error = "the manifest template lacks " + placeholder;
        return false;
    }
    text->replace(at, placeholder.size(), value);
    return true;
}

const struct {
    execution_level level;
    const char *name;
} execution_level_names[] = {
    {execution_level::as_invoker, "asInvoker"},
    {execution_level::highest_available, "highestAvailable"},
    {execution_level::require_administrator, "requireAdministrator"},
};

}  // namespace

const char *execution_level_name(execution_level level)
{
    for (const auto &entry : execution_level_names) {
        if (entry.level == level)
            return entry.name;
    }
    return "asInvoker";
}

bool parse_execution_level(const std::string &text, execution_level *level)
{
    for (const auto &entry : execution_level_names) {
        if (text == entry.name) {
            *level = entry.level;
            return true;
        }
    }
    return false;
}

bool valid_application_name(const std::string &name)
{
    if (name.empty() || name.size() > 200 || name.front() == '.' || name.back() == '.')
        return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool valid_execution_level(const std::string &level)
{
    execution_level parsed;
    return parse_execution_level(level, &parsed);
}

bool render_launcher_manifest(const std::string &manifest_template, const std::string &application_name,
                              const std::string &execution_level, std::string *manifest, std::string *error)
{
    if (!valid_application_name(application_name)) {
        *error = "application name '" + application_name +
                 "' cannot be carried in the manifest (use letters, digits, '.', '-' and '_')";
        return false;
    }
    if (!valid_execution_level(execution_level)) {
        *error = "execution level '" + execution_level +
                 "' is none of asInvoker, highestAvailable and requireAdministrator";
        return false;
    }
    std::string text = manifest_template;
    if (!replace_once(&text, name_placeholder, application_name, error) ||
        !replace_once(&text, level_placeholder, execution_level, error))
        return false;
    *manifest = text;
    return true;
}
