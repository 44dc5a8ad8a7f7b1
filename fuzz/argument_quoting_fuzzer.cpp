// Fuzzes the relaunch quoting (child/argument_quoting): an argument list
// joined by append_argument_list and split again by the platform's
// documented rules (CommandLineToArgvW and the C runtime's argv) gives the
// same list back, every line feed and vertical tab sits inside quotes, and
// the line never leans on a rule the two splitters disagree about. Into a
// smaller buffer the same list either builds the same line or, when that line
// does not fit, ends the process abnormally; nothing is written past the
// buffer.
//
// Input: one byte choosing the buffer (0: the relaunch line's 32,768 units,
// otherwise that many units), then the arguments as texts separated by 0x00
// bytes (fuzz_support.h). Argument 0 is made into what it always is in the
// launcher, a module path: no '"' (Windows file names cannot hold one) and
// no final '\'.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "child/argument_quoting.h"
#include "fuzz/fuzz_support.h"

namespace {

const size_t command_line_capacity = 32768;

bool is_blank(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

// Splits a command line by the documented rules. Argument 0, the program
// name: from a '"' up to the next '"' with no escapes, otherwise up to the
// first space or tab. Every later argument: spaces and tabs outside quotes
// separate; 2n backslashes before a '"' give n backslashes and the '"'
// toggles quoting; 2n + 1 give n backslashes and a literal '"'; backslashes
// before anything else stay as they are. Lines whose reading differs
// between the splitters' undocumented corners break the property: a '"'
// right after a closing quote, argument 0 not followed by a separator, and
// a line feed or vertical tab outside quotes (some splitters separate there).
std::vector<std::u16string> split_command_line(const std::u16string &line)
{
    std::vector<std::u16string> arguments;
    size_t n = line.size();
    size_t i = 0;

    std::u16string program;
    if (n > 0 && line[0] == u'"') {
        size_t close = line.find(u'"', 1);
        REQUIRE(close != std::u16string::npos);
        program = line.substr(1, close - 1);
        i = close + 1;
    } else {
        while (i < n && !is_blank(line[i])) {
            REQUIRE(line[i] != u'\n' && line[i] != u'\v');
            program.push_back(line[i++]);
        }
    }
    REQUIRE(i == n || is_blank(line[i]));
    arguments.push_back(program);

    for (;;) {
        while (i < n && is_blank(line[i]))
            i++;
        if (i == n)
            break;
        std::u16string argument;
        bool quoted = false;
        while (i < n) {
            char16_t unit = line[i];
            if (unit == u'\\') {
                size_t run = 0;
                while (i + run < n && line[i + run] == u'\\')
                    run++;
                if (i + run < n && line[i + run] == u'"') {
                    argument.append(run / 2, u'\\');
                    if (run % 2 == 1) {
                        argument.push_back(u'"');
                        i += run + 1;
                    } else {
                        i += run;
                    }
                } else {
                    argument.append(run, u'\\');
                    i += run;
                }
            } else if (unit == u'"') {
                REQUIRE(!(quoted && i + 1 < n && line[i + 1] == u'"'));
                quoted = !quoted;
                i++;
            } else if (is_blank(unit) && !quoted) {
                break;
            } else {
                REQUIRE(quoted || (unit != u'\n' && unit != u'\v'));
                argument.push_back(unit);
                i++;
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// The relaunch line's builder over a heap buffer of exactly capacity units.
// Objects with destructors stay outside the run, which may end by longjmp.
struct built_line {
    run_end end;
    std::u16string text;
};

void build_line(const std::vector<const wide_unit *> &pointers, size_t capacity, built_line *result)
{
    wide_unit *storage = (wide_unit *)malloc(capacity * sizeof(wide_unit));
    wide_builder line;
    result->end = run_catching_end([&] {
        builder_start(&line, storage, capacity);
        append_argument_list(&line, (int)pointers.size(), pointers.data());
    });
    if (result->end.kind == run_end::returned) {
        REQUIRE(line.length < capacity);
        REQUIRE(storage[line.length] == 0);
        result->text.assign(storage, line.length);
    }
    free(storage);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silence_standard_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input input = {data, size, 0};
    uint8_t capacity_choice = take_byte(&input);
    size_t small_capacity = capacity_choice == 0 ? command_line_capacity : capacity_choice;

    std::vector<std::u16string> arguments;
    do {
        arguments.push_back(take_text(&input));
    } while (input_left(&input));
    std::u16string &program = arguments[0];
    for (size_t at; (at = program.find(u'"')) != std::u16string::npos;)
        program.erase(at, 1);
    if (!program.empty() && program.back() == u'\\')
        program.push_back(u'x');

    std::vector<const wide_unit *> pointers;
    for (const auto &argument : arguments)
        pointers.push_back(argument.c_str());

    built_line full;
    build_line(pointers, command_line_capacity, &full);
    // Inputs are far smaller than the relaunch line's limit.
    REQUIRE(full.end.kind == run_end::returned);

    std::vector<std::u16string> split = split_command_line(full.text);
    REQUIRE(split == arguments);

    built_line small;
    build_line(pointers, small_capacity, &small);
    if (full.text.size() + 1 <= small_capacity) {
        REQUIRE(small.end.kind == run_end::returned);
        REQUIRE(small.text == full.text);
    } else {
        REQUIRE(small.end.kind == run_end::ended_abnormally);
        REQUIRE(small.end.status == abnormal_end_status);
    }
    return 0;
}
