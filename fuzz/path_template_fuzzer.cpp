// Fuzzes path-template expansion (paths/path_template) over a stand-in
// platform whose values all come from the input: the temporary folder, the
// two known folders, the program name, the process id, the clock, the
// performance counter and the handshake variables. Each expansion is checked
// against an independent model of the template rules: the same outcome
// (success, false, or the abnormal end), the same output, the same values
// published, and nothing written past the output's capacity. A successful
// expansion, repeated in the same environment with a different counter,
// gives the same path again.
//
// Input: flags (1 byte: bit 0 no temporary folder, 1 no profile folder, 2 no
// local application data folder, 3 no program name), capacity (2 bytes, 0 to
// 4096 units), process id (4), system time (8), counter (8), then texts
// separated by 0x00 (fuzz_support.h): the template, the program name, the
// temporary folder, the profile folder, the local application data folder,
// OMBRIX_ONEFILE_PARENT, _RANDOM, _TIME_US and _START (empty: unset).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

#include <sanitizer/allocator_interface.h>

#include "fuzz/fuzz_support.h"
#include "paths/path_template.h"
#include "paths/random_token.h"

namespace {

const char parent_variable[] = "OMBRIX_ONEFILE_PARENT";
const char random_variable[] = "OMBRIX_ONEFILE_RANDOM";
const char time_us_variable[] = "OMBRIX_ONEFILE_TIME_US";
const char start_variable[] = "OMBRIX_ONEFILE_START";

const size_t largest_capacity = 4096;

// The stand-in platform's values for one input.
struct stand_in_platform {
    bool temp_fails, profile_fails, local_app_data_fails, has_program;
    uint32_t process_id;
    uint64_t system_time;
    uint64_t counter;
    std::u16string program, temp, profile, local_app_data;
    std::map<std::string, std::u16string> environment;
    std::map<std::string, int> environment_sets;
    // The copies get_environment handed out during the current run.
    std::set<void *> copies;
};

stand_in_platform platform;

wide_unit *stand_in_get_environment(const char *name)
{
    auto found = platform.environment.find(name);
    if (found == platform.environment.end() || found->second.empty())
        return nullptr;
    size_t bytes = (found->second.size() + 1) * sizeof(wide_unit);
    wide_unit *copy = (wide_unit *)malloc(bytes);
    memcpy(copy, found->second.c_str(), bytes);
    platform.copies.insert(copy);
    return copy;
}

void stand_in_set_environment(const char *name, const wide_unit *value)
{
    REQUIRE(value != nullptr);
    REQUIRE(wide_length(value) < 32768);
    platform.environment_sets[name]++;
    platform.environment[name] = value;
}

// GetTempPathW's contract: the path and a terminator when they fit, else the
// units needed; 0 on failure.
unsigned long stand_in_get_temp_path(wide_unit *buffer, size_t capacity)
{
    if (platform.temp_fails || platform.temp.empty())
        return 0;
    if (platform.temp.size() + 1 > capacity)
        return (unsigned long)platform.temp.size() + 1;
    memcpy(buffer, platform.temp.c_str(), (platform.temp.size() + 1) * sizeof(wide_unit));
    return (unsigned long)platform.temp.size();
}

// SHGetFolderPathW's contract: at most folder_path_capacity units with the
// terminator (the input's folder texts are cut to fit when they are read).
bool stand_in_get_folder_path(int folder, wide_unit *buffer)
{
    const std::u16string *path;
    if (folder == folder_profile && !platform.profile_fails)
        path = &platform.profile;
    else if (folder == folder_local_app_data && !platform.local_app_data_fails)
        path = &platform.local_app_data;
    else
        return false;
    REQUIRE(path->size() < folder_path_capacity);
    memcpy(buffer, path->c_str(), (path->size() + 1) * sizeof(wide_unit));
    return true;
}

uint32_t stand_in_get_process_id(void) { return platform.process_id; }
uint64_t stand_in_get_system_time(void) { return platform.system_time; }
void stand_in_read_performance_counter(uint64_t *counter) { *counter = platform.counter; }
const wide_unit *stand_in_get_program_name(void)
{
    return platform.has_program ? platform.program.c_str() : nullptr;
}
bool stand_in_is_digit(wide_unit unit) { return unit >= u'0' && unit <= u'9'; }

}  // namespace

template_platform_calls template_platform = {
    stand_in_get_environment, stand_in_set_environment,          stand_in_get_temp_path,
    stand_in_get_folder_path, stand_in_get_process_id,           stand_in_get_system_time,
    stand_in_read_performance_counter, stand_in_get_program_name, stand_in_is_digit,
};

namespace {

// ---- The model: the template rules written out again, over std::u16string.

enum model_outcome { model_succeeds, model_fails, model_ends_abnormally };

struct model_result {
    model_outcome outcome;
    std::u16string output;
};

unsigned fold(unsigned unit)
{
    return unit >= 'A' && unit <= 'Z' ? unit + 32 : unit;
}

bool name_is(const std::u16string &name, const char *ascii)
{
    size_t length = strlen(ascii);
    if (name.size() != length)
        return false;
    for (size_t i = 0; i < length; i++) {
        if (fold(name[i]) != fold((unsigned char)ascii[i]))
            return false;
    }
    return true;
}

std::u16string widened(const char *text)
{
    std::u16string out;
    for (; *text != 0; text++)
        out.push_back((char16_t)(unsigned char)*text);
    return out;
}

struct model_state {
    size_t capacity;
    std::u16string output;
    // The environment as the model sees it: what was set at the start, then
    // what the model publishes. A drawn token cannot be predicted; the model
    // takes the one the expansion published and checks its form.
    std::map<std::string, std::u16string> environment;
    std::u16string drawn_token;
    bool token_drawn;
};

// Appends a value: it must fit with the terminator, otherwise the end.
bool model_append(model_state *state, const std::u16string &value)
{
    if (state->output.size() + value.size() + 1 > state->capacity)
        return false;
    state->output += value;
    return true;
}

void strip_trailing_backslashes(std::u16string *text)
{
    while (!text->empty() && text->back() == u'\\')
        text->pop_back();
}

const std::u16string *model_environment(const model_state *state, const char *name)
{
    auto found = state->environment.find(name);
    if (found == state->environment.end() || found->second.empty())
        return nullptr;
    return &found->second;
}

bool is_base64url(const std::u16string &token)
{
    if (token.size() != random_token_characters)
        return false;
    for (char16_t unit : token) {
        bool letter = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
        bool digit = unit >= u'0' && unit <= u'9';
        if (!letter && !digit && unit != u'-' && unit != u'_')
            return false;
    }
    return true;
}

bool is_six_digits(const std::u16string &value)
{
    if (value.size() != 6)
        return false;
    for (char16_t unit : value) {
        if (unit < u'0' || unit > u'9')
            return false;
    }
    return true;
}

// One variable's value appended; the outcome if it is not a success.
model_outcome model_variable(model_state *state, const std::u16string &name)
{
    bool is_program = name_is(name, "PROGRAM"), is_base = name_is(name, "PROGRAM_BASE"),
         is_dir = name_is(name, "PROGRAM_DIR");
    if (name_is(name, "TEMP")) {
        if (platform.temp_fails || platform.temp.empty())
            return model_fails;
        if (!model_append(state, platform.temp))
            return model_ends_abnormally;
        strip_trailing_backslashes(&state->output);
        return model_succeeds;
    }
    if (is_program || is_base || is_dir) {
        if (!platform.has_program)
            return model_ends_abnormally;
        std::u16string value = platform.program;
        if (!model_append(state, value))
            return model_ends_abnormally;
        state->output.resize(state->output.size() - value.size());
        if (is_base && value.size() >= 4 && name_is(value.substr(value.size() - 4), ".exe"))
            value.resize(value.size() - 4);
        if (is_dir) {
            size_t separator = value.rfind(u'\\');
            if (separator != std::u16string::npos)
                value.resize(separator);
        }
        state->output += value;
        return model_succeeds;
    }
    if (name_is(name, "PID")) {
        const std::u16string *parent = model_environment(state, parent_variable);
        std::u16string value;
        if (parent != nullptr) {
            for (char16_t unit : *parent) {
                if (unit < u'0' || unit > u'9')
                    return model_ends_abnormally;
            }
            value = *parent;
        } else {
            char number[32];
            snprintf(number, sizeof number, "%ld", (long)platform.process_id);
            value = widened(number);
        }
        return model_append(state, value) ? model_succeeds : model_ends_abnormally;
    }
    if (name_is(name, "HOME") || name_is(name, "CACHE_DIR")) {
        bool home = name_is(name, "HOME");
        if (home ? platform.profile_fails : platform.local_app_data_fails)
            return model_fails;
        if (!model_append(state, home ? platform.profile : platform.local_app_data))
            return model_ends_abnormally;
        strip_trailing_backslashes(&state->output);
        return model_succeeds;
    }
    if (name_is(name, "RANDOM")) {
        const std::u16string *published = model_environment(state, random_variable);
        // Inherited, it must have the form the launcher publishes.
        if (published != nullptr && !is_base64url(*published))
            return model_ends_abnormally;
        if (published == nullptr) {
            // Drawn now, published, then appended.
            auto drawn = platform.environment.find(random_variable);
            REQUIRE(drawn != platform.environment.end());
            state->environment[random_variable] = drawn->second;
            state->drawn_token = drawn->second;
            state->token_drawn = true;
            published = &state->environment[random_variable];
        }
        return model_append(state, *published) ? model_succeeds : model_ends_abnormally;
    }
    bool is_time_us = name_is(name, "TIME_US");
    if (is_time_us || name_is(name, "TIME")) {
        const char *variable = is_time_us ? time_us_variable : start_variable;
        const std::u16string *published = model_environment(state, variable);
        if (is_time_us && published != nullptr && !is_six_digits(*published))
            return model_ends_abnormally;
        if (published == nullptr) {
            char number[32];
            if (is_time_us)
                snprintf(number, sizeof number, "%06ld", (long)(platform.system_time / 10 % 1000000));
            else
                snprintf(number, sizeof number, "%lld", (long long)platform.system_time);
            state->environment[variable] = widened(number);
            published = &state->environment[variable];
        }
        return model_append(state, *published) ? model_succeeds : model_ends_abnormally;
    }
    return model_fails;
}

model_result model_expand(const std::u16string &template_text, size_t capacity, model_state *state)
{
    state->capacity = capacity;
    state->output.clear();
    if (capacity == 0)
        return {model_ends_abnormally, u""};
    std::u16string name;
    bool in_name = false;
    for (char16_t unit : template_text) {
        if (unit == u'{') {
            in_name = true;
            name.clear();
        } else if (unit == u'}') {
            if (!in_name)
                return {model_fails, state->output};
            in_name = false;
            // The name buffer holds 1023 units: a longer name is unknown.
            if (name.size() > template_name_capacity - 1)
                return {model_fails, state->output};
            model_outcome outcome = model_variable(state, name);
            if (outcome != model_succeeds)
                return {outcome, state->output};
        } else if (in_name) {
            name.push_back(unit);
        } else {
            if (state->output.size() + 1 >= capacity)
                return {model_fails, state->output};
            state->output.push_back(unit);
        }
    }
    return {model_succeeds, state->output};
}

// ---- Running the real expansion.

struct real_result {
    run_end end;
    bool expanded;
    std::u16string output;
};

// The environment copies the expansion still holds. An expansion that
// returns must have released every copy; one that ends the process may hold
// the copy it was appending (the process would end with it), which is
// released here in its place. A released copy is not reused while the run
// lasts (AddressSanitizer keeps freed memory in quarantine), so "still
// allocated" means "not released".
void release_copies_left(bool process_ended)
{
    for (void *copy : platform.copies) {
        if (__sanitizer_get_ownership(copy)) {
            REQUIRE(process_ended);
            free(copy);
        }
    }
    platform.copies.clear();
}

// Expands into a heap buffer of exactly capacity units.
void real_expand(const std::u16string &template_text, size_t capacity, real_result *result)
{
    wide_unit *output = (wide_unit *)malloc(capacity * sizeof(wide_unit));
    bool expanded = false;
    result->end = run_catching_end([&] { expanded = expand_path_template(output, template_text.c_str(), capacity); });
    release_copies_left(result->end.kind != run_end::returned);
    result->expanded = expanded;
    if (result->end.kind == run_end::returned && expanded) {
        size_t length = 0;
        while (length < capacity && output[length] != 0)
            length++;
        REQUIRE(length < capacity);
        result->output.assign(output, length);
    }
    free(output);
}

void check_against_model(const std::u16string &template_text, size_t capacity,
                         const std::map<std::string, std::u16string> environment_before)
{
    real_result real;
    real_expand(template_text, capacity, &real);

    model_state state;
    state.environment = environment_before;
    state.token_drawn = false;
    model_result expected = model_expand(template_text, capacity, &state);

    switch (expected.outcome) {
    case model_succeeds:
        REQUIRE(real.end.kind == run_end::returned && real.expanded);
        REQUIRE(real.output == expected.output);
        break;
    case model_fails:
        REQUIRE(real.end.kind == run_end::returned && !real.expanded);
        break;
    case model_ends_abnormally:
        REQUIRE(real.end.kind == run_end::ended_abnormally);
        break;
    }

    // What was published: exactly what the model published, each variable at
    // most once, and never one that was set already.
    for (const char *variable : {random_variable, time_us_variable, start_variable}) {
        auto model_value = state.environment.find(variable);
        auto real_value = platform.environment.find(variable);
        bool model_has = model_value != state.environment.end();
        REQUIRE(model_has == (real_value != platform.environment.end()));
        if (model_has)
            REQUIRE(model_value->second == real_value->second);
        int sets = platform.environment_sets[variable];
        auto before = environment_before.find(variable);
        bool was_set = before != environment_before.end() && !before->second.empty();
        REQUIRE(sets <= 1);
        REQUIRE(!(was_set && sets != 0));
    }
    REQUIRE(platform.environment_sets[parent_variable] == 0);
    if (state.token_drawn)
        REQUIRE(is_base64url(state.drawn_token));

    // Once expanded, the same template in the environment the expansion
    // left gives the same path, whatever the counter says now.
    if (expected.outcome == model_succeeds) {
        platform.counter = ~platform.counter;
        std::map<std::string, int> sets_before = platform.environment_sets;
        real_result again;
        real_expand(template_text, capacity, &again);
        REQUIRE(again.end.kind == run_end::returned && again.expanded);
        REQUIRE(again.output == real.output);
        REQUIRE(platform.environment_sets == sets_before);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input input = {data, size, 0};
    uint8_t flags = take_byte(&input);
    size_t capacity = (size_t)take_number(&input, 2) % (largest_capacity + 1);

    platform = stand_in_platform();
    platform.temp_fails = flags & 1;
    platform.profile_fails = flags & 2;
    platform.local_app_data_fails = flags & 4;
    platform.has_program = !(flags & 8);
    platform.process_id = (uint32_t)take_number(&input, 4);
    platform.system_time = take_number(&input, 8);
    platform.counter = take_number(&input, 8);

    std::u16string template_text = take_text(&input);
    platform.program = take_text(&input);
    platform.temp = take_text(&input);
    platform.profile = take_text(&input).substr(0, folder_path_capacity - 1);
    platform.local_app_data = take_text(&input).substr(0, folder_path_capacity - 1);
    for (const char *variable : {parent_variable, random_variable, time_us_variable, start_variable}) {
        std::u16string value = take_text(&input);
        if (!value.empty())
            platform.environment[variable] = value;
    }

    check_against_model(template_text, capacity, platform.environment);
    return 0;
}
