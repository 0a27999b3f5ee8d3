// TNC2 monitor line splitter: SOURCE>DESTINATION[,PATH]:INFORMATION.
#include <bit>
#include <cstdint>
#include <cstring>

#include "translate/translate.h"

WorkLine work_line;
ReportFields report_fields;

namespace {

// One scan position over `work_line`, as a strtok-style tokenizer keeps it.
char *scan_position = nullptr;

// A set of one or two delimiter bytes; a set of one names it twice.
struct DelimiterSet {
    char first;
    char second;
};

constexpr DelimiterSet kSourceEnd{'>', '>'};
constexpr DelimiterSet kDestinationEnd{',', ':'};
constexpr DelimiterSet kPathEnd{':', ':'};
constexpr DelimiterSet kLineEnd{'\r', '\n'};
constexpr DelimiterSet kHeaderMarks{',', ':'};

bool is_member(const DelimiterSet &set, char c) {
    return c == set.first || c == set.second;
}

// Word-at-a-time search: a line is scanned eight bytes per step, which
// matters for the information text, the longest part of most lines.
constexpr std::uint64_t kEveryByte = 0x0101010101010101U;
constexpr std::uint64_t kHighBits = 0x8080808080808080U;

// The high bit of each zero byte of `word`. Bits above the lowest zero byte
// may be set wrongly (a borrow runs on), but the lowest one is exact.
std::uint64_t zero_bytes(std::uint64_t word) {
    return (word - kEveryByte) & ~word & kHighBits;
}

// The first byte at or after `p` that is zero or in `set`. The line ends at
// a zero byte inside work_line, so the search always stops in the buffer;
// it reads whole words only where they lie inside work_line. Bytes after
// the zero may be left over from earlier lines: only the first stop counts.
char *find_stop(const DelimiterSet &set, char *p) {
    const char *const buffer_end = work_line.text + sizeof work_line.text;
    const std::uint64_t first = kEveryByte * static_cast<unsigned char>(set.first);
    const std::uint64_t second = kEveryByte * static_cast<unsigned char>(set.second);
    while (buffer_end - p >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t stops =
            zero_bytes(word) | zero_bytes(word ^ first) | zero_bytes(word ^ second);
        if (stops != 0) {
            // The byte at the lowest address: the low end of a little-endian
            // word, the high end of a big-endian one.
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(stops)
                                                                       : std::countl_zero(stops);
            return p + bit / 8;
        }
        p += 8;
    }
    while (*p != '\0' && !is_member(set, *p)) {
        ++p;
    }
    return p;
}

// Takes the next token delimited by any byte of `set`: skips leading
// delimiters, cuts the token at the next one (overwritten with a zero byte)
// and returns it with its length; returns nullptr when nothing is left.
char *take_token(const DelimiterSet &set, std::size_t *length) {
    char *p = scan_position;
    while (is_member(set, *p)) {
        ++p;
    }
    if (*p == '\0') {
        scan_position = p;
        return nullptr;
    }
    char *start = p;
    p = find_stop(set, p);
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
// its first colon (or it has no colon at all): when the first of the two
// that the line holds is a comma.
bool has_path(char *line) {
    return *find_stop(kHeaderMarks, line) == ',';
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
