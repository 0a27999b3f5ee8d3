// The options of a program as one table: a row holds everything there is to
// an option (its name, the kind and range of its value, where the value
// goes, its line of help), so that adding an option is adding a row.
//
// Options are GNU-style long options before the positional arguments. Only
// words that begin with "--" are options; "--" alone ends them, and so does
// the first other word ("-" included). A value follows its option as the
// next word or after "=" (--txdelay 300, --txdelay=300). An optional value
// (kOptionalText) comes only after "=" (--gps, --gps=HOST:PORT), so the word
// after such an option is never taken for its value. When an option is
// given twice, the later one wins.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/number.h"
#include "result.h"

// kOptionalText: a text after "=" only; without one the row's `set` gets a
// null text.
enum class OptionKind { kFlag, kNumber, kText, kOptionalText };

struct OptionValue {
    long number;       // kNumber: the value, within the row's range
    const char *text;  // kNumber, kText, kOptionalText: the value as given (or nullptr)
};

constexpr std::size_t kOptionErrorCapacity = 128;

enum class OptionFault {
    kNone,
    kUnknown,       // no row has that name
    kTakesNoValue,  // a flag given with "="
    kValueMissing,  // the last word, with no value after it
    kValueRefused,  // `reason` says what the option accepts
};

struct OptionError {
    OptionFault fault;
    char name[kOptionErrorCapacity];    // the option as given, up to "="
    char reason[kOptionErrorCapacity];  // after kValueRefused
    int word;                           // its place in argv
};

template <typename Target>
struct OptionRow {
    const char *name = nullptr;        // "--txdelay"
    const char *value_name = nullptr;  // how the help names the value, "MS"; nullptr for a flag
    OptionKind kind = OptionKind::kFlag;
    // A number is refused unless it is whole, from `min` to `max`, and a
    // multiple of `step`; the range text is made of these, the unit and
    // the noun: "0 to 2550 ms in steps of 10", "seconds from 1 to 86400".
    long min = 0;
    long max = 0;
    long step = 1;
    const char *unit = nullptr;
    const char *noun = nullptr;
    // Where the value goes. A text may be refused, with what the option
    // accepts written into error->reason; numbers come already checked.
    Result (*set)(Target *target, const OptionValue &value, OptionError *error) = nullptr;
    // The option's line in the help, "%R" standing for its range ("0..15");
    // nullptr when the line of the row before describes it too.
    const char *help = nullptr;
};

// How a range reads: in an error message ("0 to 15") or in the help ("0..15").
enum class RangeStyle { kMessage, kHelp };
void option_range_text(long min, long max, long step, const char *unit, const char *noun,
                       RangeStyle style, char *out, std::size_t capacity);

// One help line, "  --txdelay MS    KISS TXDELAY, 0..2550 ms in steps of 10\n": the
// name and value name in a column of 16, then the help with its range.
constexpr std::size_t kOptionHelpLineCapacity = 160;
void option_help_line(const char *name, const char *value_name, const char *help, const char *range,
                      char *out, std::size_t capacity);

// Fills `error` and returns kFailed, for `return option_refused(...)`.
Result option_refused(OptionError *error, OptionFault fault, const char *word,
                      std::size_t name_length, const char *reason);

// What is wrong with the option `error` names, as a program says it: the
// reason a row's value was refused for, or the fault's own text (each
// program words a missing value in its own way).
const char *option_fault_text(const OptionError &error, const char *value_missing);

// Reads the options from argv[1] on into `target`. kOk with
// *first_positional the index of the first word that is no option; kFailed
// with `error` saying which option and why.
template <typename Target, std::size_t N>
Result parse_options_with(const OptionRow<Target> (&rows)[N], int argc, char **argv, Target *target,
                          int *first_positional, OptionError *error) {
    error->fault = OptionFault::kNone;
    int i = 1;
    while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
        error->word = i;
        const char *word = argv[i++];
        if (word[2] == '\0') {
            break;  // "--": what follows are positional
        }
        const char *equals = std::strchr(word, '=');
        const std::size_t name_length =
            equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
        const OptionRow<Target> *row = nullptr;
        for (const OptionRow<Target> &r : rows) {
            if (std::strlen(r.name) == name_length &&
                std::strncmp(r.name, word, name_length) == 0) {
                row = &r;
            }
        }
        if (row == nullptr) {
            return option_refused(error, OptionFault::kUnknown, word, name_length, "");
        }
        OptionValue value{0, nullptr};
        if (row->kind == OptionKind::kFlag) {
            if (equals != nullptr) {
                return option_refused(error, OptionFault::kTakesNoValue, word, name_length, "");
            }
        } else if (equals != nullptr) {
            value.text = equals + 1;
        } else if (row->kind == OptionKind::kOptionalText) {
            value.text = nullptr;  // the next word is not this option's
        } else if (i < argc) {
            value.text = argv[i++];
        } else {
            return option_refused(error, OptionFault::kValueMissing, word, name_length, "");
        }
        if (row->kind == OptionKind::kNumber &&
            (parse_whole_number(value.text, row->min, row->max, &value.number) != Result::kOk ||
             value.number % row->step != 0)) {
            char range[kOptionErrorCapacity];
            option_range_text(row->min, row->max, row->step, row->unit, row->noun,
                              RangeStyle::kMessage, range, sizeof range);
            return option_refused(error, OptionFault::kValueRefused, word, name_length, range);
        }
        error->reason[0] = '\0';
        if (row->set(target, value, error) != Result::kOk) {
            return option_refused(error, OptionFault::kValueRefused, word, name_length,
                                  error->reason);
        }
    }
    *first_positional = i;
    return Result::kOk;
}

// Calls emit(line) with the help line of every row that has one.
template <typename Target, std::size_t N, typename Emit>
void emit_option_help(const OptionRow<Target> (&rows)[N], Emit emit) {
    for (const OptionRow<Target> &r : rows) {
        if (r.help == nullptr) {
            continue;
        }
        char range[kOptionErrorCapacity];
        option_range_text(r.min, r.max, r.step, r.unit, r.noun, RangeStyle::kHelp, range,
                          sizeof range);
        char line[kOptionHelpLineCapacity];
        if (r.kind == OptionKind::kOptionalText && r.value_name != nullptr) {
            // "--gps[=HOST:PORT]": the value is written as it is given.
            char name[kOptionHelpLineCapacity];
            std::snprintf(name, sizeof name, "%s[=%s]", r.name, r.value_name);
            option_help_line(name, nullptr, r.help, range, line, sizeof line);
        } else {
            option_help_line(r.name, r.value_name, r.help, range, line, sizeof line);
        }
        emit(line);
    }
}
