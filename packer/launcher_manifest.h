// render_launcher_manifest: the application manifest of one executable, from
// the launcher's manifest template (resources/launcher.manifest.in) with the
// application's name and the execution level it asks for filled in.
#pragma once

#include <string>

// True when name can be carried as a manifest assembly identity name.
bool valid_application_name(const std::string &name);

// The manifest's requestedExecutionLevel.
enum class execution_level { as_invoker, highest_available, require_administrator };

// The manifest's text for a level ("asInvoker", ...).
const char *execution_level_name(execution_level level);
// The level for a manifest text; false when there is none.
bool parse_execution_level(const std::string &text, execution_level *level);
// True for the three texts a manifest's requestedExecutionLevel takes.
bool valid_execution_level(const std::string &level);

// False with *error when the template lacks a placeholder, the name cannot
// be carried (see valid_application_name) or the level is not one of the
// three.
bool render_launcher_manifest(const std::string &manifest_template, const std::string &application_name,
                              const std::string &execution_level, std::string *manifest, std::string *error);
