// TNC2 monitor line splitter: SOURCE>DESTINATION[,PATH]:INFORMATION.
#include <cstring>

#include "translate/translate.h"

WorkLine work_line;
ReportFields report_fields;

namespace {

// One scan position over `work_line`, as a strtok-style tokenizer keeps it.
char *scan_position = nullptr;

// A set of delimiter bytes, as a table indexed by byte value.
struct DelimiterSet {
    bool member[256];
};

constexpr DelimiterSet make_set(const char *chars) {
    DelimiterSet set{};
    for (; *chars != '\0'; ++chars) {
        set.member[static_cast<unsigned char>(*chars)] = true;
    }
    return set;
}

constexpr DelimiterSet kSourceEnd = make_set(">");
constexpr DelimiterSet kDestinationEnd = make_set(",:");
constexpr DelimiterSet kPathEnd = make_set(":");
constexpr DelimiterSet kLineEnd = make_set("\r\n");

// Takes the next token delimited by any byte of `set`: skips leading
// delimiters, cuts the token at the next one (overwritten with a zero byte)
// and returns it with its length; returns nullptr when nothing is left.
char *take_token(const DelimiterSet &set, std::size_t *length) {
    char *p = scan_position;
    while (set.member[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    if (*p == '\0') {
        scan_position = p;
        return nullptr;
    }
    char *start = p;
    while (*p != '\0' && !set.member[static_cast<unsigned char>(*p)]) {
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
    const char *token = take_token(kSourceEnd, &length);
    if (token == nullptr || length > kSourceCharsMax) {
        return 0;
    }
    store(f.source, token, length);

    token = take_token(kDestinationEnd, &length);
    if (token == nullptr || length > kDestinationCharsMax) {
        return 0;
    }
    store(f.destination, token, length);

    if (path_present) {
        token = take_token(kPathEnd, &length);
        if (token == nullptr || length > kPathCharsMax) {
            return 0;
        }
        store(f.path, token, length);
    }

    token = take_token(kLineEnd, &length);
    if (token != nullptr && length <= kInformationCharsMax) {
        store(f.information, token, length);
    }
    return 1;
}
