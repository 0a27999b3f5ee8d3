// TNC2 monitor line splitter: SOURCE>DESTINATION[,PATH]:INFORMATION.
#include <cstring>

#include "translate/translate.h"

WorkLine work_line;
ReportFields report_fields;

namespace {

// One scan position over `work_line`, as a strtok-style tokenizer keeps it.
char *scan_position = nullptr;

bool in_set(char c, const char *set) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// Takes the next token delimited by any character of `set`: skips leading
// delimiters, cuts the token at the next one (overwritten with a zero byte)
// and returns it with its length; returns nullptr when nothing is left.
char *take_token(const char *set, std::size_t *length) {
    char *p = scan_position;
    while (in_set(*p, set)) {
        ++p;
    }
    if (*p == '\0') {
        scan_position = p;
        return nullptr;
    }
    char *start = p;
    while (*p != '\0' && !in_set(*p, set)) {
        ++p;
    }
    *length = static_cast<std::size_t>(p - start);
    if (*p != '\0') {
        *p = '\0';
        ++p;
    }
    scan_position = p;
    return start;
}

// Copies a token into a field; the caller has checked that it fits.
void store(char *field, const char *token, std::size_t length) {
    std::memcpy(field, token, length);
    field[length] = '\0';
}

// A line has a path when it holds a comma and its first comma comes before
// its first colon (or it has no colon at all).
bool has_path(const char *line) {
    const char *comma = std::strchr(line, ',');
    const char *colon = std::strchr(line, ':');
    return comma != nullptr && (colon == nullptr || comma < colon);
}

}  // namespace

int split_tnc2_line() {
    ReportFields &f = report_fields;
    f.source[0] = '\0';
    f.destination[0] = '\0';
    f.path[0] = '\0';
    f.information[0] = '\0';

    // The buffer is always terminated, whatever the caller left in it.
    work_line.text[kLineCharsMax] = '\0';
    const bool path_present = has_path(work_line.text);
    scan_position = work_line.text;

    std::size_t length = 0;
    const char *token = take_token(">", &length);
    if (token == nullptr || length > kSourceCharsMax) {
        return 0;
    }
    store(f.source, token, length);

    token = take_token(",:", &length);
    if (token == nullptr || length > kDestinationCharsMax) {
        return 0;
    }
    store(f.destination, token, length);

    if (path_present) {
        token = take_token(":", &length);
        if (token == nullptr || length > kPathCharsMax) {
            return 0;
        }
        store(f.path, token, length);
    }

    token = take_token("\r\n", &length);
    if (token != nullptr && length <= kInformationCharsMax) {
        store(f.information, token, length);
    }
    return 1;
}
