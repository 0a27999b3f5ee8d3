// The parts of the option table that do not depend on the program.
#include "common/option_table.h"

#include <cstring>

// The text is built in up to three parts, n being the length so far. The noun appears only in
// messages: 1 to 86400 with the noun "seconds" reads "seconds from 1 to 86400" there and
// "1..86400" in the help.
void option_range_text(long min, long max, long step, const char *unit, const char *noun,
                       RangeStyle style, char *out, std::size_t capacity) {
    const bool help = style == RangeStyle::kHelp;
    int n = 0;
    if (noun != nullptr && !help) {
        n = std::snprintf(out, capacity, "%s from %ld to %ld", noun, min, max);
    } else {
        n = std::snprintf(out, capacity, help ? "%ld..%ld" : "%ld to %ld", min, max);
    }
    // snprintf returns the length it wanted, not what it wrote. After a cut n is at least
    // capacity, and capacity - n would wrap to a huge size, so the later parts are skipped.
    if (n > 0 && unit != nullptr && static_cast<std::size_t>(n) < capacity) {
        n += std::snprintf(out + n, capacity - static_cast<std::size_t>(n), " %s", unit);
    }
    if (n > 0 && step > 1 && static_cast<std::size_t>(n) < capacity) {
        std::snprintf(out + n, capacity - static_cast<std::size_t>(n), " in steps of %ld", step);
    }
}

void option_help_line(const char *name, const char *value_name, const char *help, const char *range,
                      char *out, std::size_t capacity) {
    char left[64];
    std::snprintf(left, sizeof left, "%s%s%s", name, value_name != nullptr ? " " : "",
                  value_name != nullptr ? value_name : "");
    // The help in a column of its own, or two blanks after a long name.
    int n = std::snprintf(out, capacity, std::strlen(left) < 16 ? "  %-16s" : "  %s  ", left);
    // Room for one character and its zero is required before each step, so out is a terminated
    // text throughout.
    for (const char *c = help; *c != '\0' && n > 0 && static_cast<std::size_t>(n) + 1 < capacity;
         ++c) {
        if (c[0] == '%' && c[1] == 'R') {
            // A range that does not fit is cut and pushes n to capacity or beyond, which ends the
            // loop and also skips the line feed below.
            n += std::snprintf(out + n, capacity - static_cast<std::size_t>(n), "%s", range);
            // Steps onto the R; the loop's own step then passes it.
            ++c;
        } else {
            out[n++] = *c;
            out[n] = '\0';
        }
    }
    if (n > 0 && static_cast<std::size_t>(n) + 1 < capacity) {
        out[n++] = '\n';
        out[n] = '\0';
    }
}

Result option_refused(OptionError *error, OptionFault fault, const char *word,
                      std::size_t name_length, const char *reason) {
    // The precision of %.*s has to be an int, so the length is bounded before the cast. It also
    // ends the name at "=": "--txdelay=300" is stored as "--txdelay".
    const int shown = static_cast<int>(
        name_length < kOptionErrorCapacity - 1 ? name_length : kOptionErrorCapacity - 1);
    error->fault = fault;
    std::snprintf(error->name, sizeof error->name, "%.*s", shown, word);
    // parse_options_with hands error->reason itself back when a row's set refuses a value;
    // snprintf must not copy a buffer onto itself.
    if (reason != error->reason) {
        std::snprintf(error->reason, sizeof error->reason, "%s", reason);
    }
    return Result::kFailed;
}

const char *option_fault_text(const OptionError &error, const char *value_missing) {
    switch (error.fault) {
        case OptionFault::kUnknown:
            return "unknown option";
        case OptionFault::kTakesNoValue:
            return "takes no value";
        case OptionFault::kValueMissing:
            return value_missing;
        case OptionFault::kValueRefused:
        case OptionFault::kNone:
            break;
    }
    // Points into error, so the text lasts only as long as error does.
    return error.reason;
}
