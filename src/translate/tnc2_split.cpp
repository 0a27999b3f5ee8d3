// TNC2 monitor line splitter: SOURCE>DESTINATION[,PATH]:INFORMATION.
//
// The header fields are cut by delimiter sets, each field in turn: leading
// delimiters of the set are skipped, and the field runs up to the next
// delimiter of the set (which belongs to no field) or to the end of the line.
//
//   source       up to the first '>'
//   destination  up to the next ',' or ':'
//   path         up to the next ':', only when the line has a path
//   information  the rest, up to a carriage return or line feed
//
// A line has a path when the first comma or colon anywhere in it is a comma.
#include <bit>
#include <cstdint>
#include <cstring>

#include "translate/translate.h"

namespace {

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

// Word-at-a-time search: the line is scanned eight bytes per step, which
// matters for the information text, the longest part of most lines.
constexpr std::uint64_t kEveryByte = 0x0101010101010101U;
constexpr std::uint64_t kHighBits = 0x8080808080808080U;

// Eight bytes with the first one in memory as the lowest-order byte,
// whatever the machine's byte order.
std::uint64_t load_first_byte_low(const char *p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) {
            swapped = (swapped << 8) | ((word >> (8 * i)) & 0xFF);
        }
        word = swapped;
    }
    return word;
}

// The high bit of each zero byte of `word`. Bits above the lowest zero byte
// may be set wrongly (a borrow runs on), but the lowest one is exact, and
// the lowest-order byte is the first in memory.
std::uint64_t zero_bytes(std::uint64_t word) {
    return (word - kEveryByte) & ~word & kHighBits;
}

// The first byte in [p, end) that is in `set`, or `end`.
const char *find_stop(const DelimiterSet &set, const char *p, const char *end) {
    const std::uint64_t first = kEveryByte * static_cast<unsigned char>(set.first);
    const std::uint64_t second = kEveryByte * static_cast<unsigned char>(set.second);
    while (end - p >= 8) {
        const std::uint64_t word = load_first_byte_low(p);
        const std::uint64_t stops = zero_bytes(word ^ first) | zero_bytes(word ^ second);
        if (stops != 0) {
            return p + std::countr_zero(stops) / 8;
        }
        p += 8;
    }
    while (p < end && !is_member(set, *p)) {
        ++p;
    }
    return p;
}

// A token of the line: where it starts and how long it is.
struct Token {
    const char *text;
    std::size_t length;
};

// Takes the next token delimited by `set` from `*scan`: skips leading
// delimiters, and ends the token at the next one, which is stepped over.
// kFailed when nothing but delimiters is left.
Result take_token(const DelimiterSet &set, const char **scan, const char *end, Token *token) {
    const char *p = *scan;
    while (p < end && is_member(set, *p)) {
        ++p;
    }
    if (p == end) {
        *scan = end;
        return Result::kFailed;
    }
    const char *stop = find_stop(set, p, end);
    token->text = p;
    token->length = static_cast<std::size_t>(stop - p);
    *scan = stop < end ? stop + 1 : end;
    return Result::kOk;
}

// Copies a token into a field of `capacity` bytes, with its zero byte;
// kFailed, leaving the field alone, when it does not fit.
Result store(const Token &token, char *field, std::size_t capacity) {
    if (token.length >= capacity) {
        return Result::kFailed;
    }
    std::memcpy(field, token.text, token.length);
    field[token.length] = '\0';
    return Result::kOk;
}

}  // namespace

Result split_tnc2_line(const char *line, std::size_t length, ReportFields *fields) {
    fields->source[0] = '\0';
    fields->destination[0] = '\0';
    fields->path[0] = '\0';
    fields->information[0] = '\0';

    const char *const end = line + length;
    const char *first_mark = find_stop(kHeaderMarks, line, end);
    const bool has_path = first_mark < end && *first_mark == ',';

    const char *scan = line;
    Token token{};
    if (take_token(kSourceEnd, &scan, end, &token) != Result::kOk ||
        store(token, fields->source, sizeof fields->source) != Result::kOk) {
        return Result::kFailed;
    }
    if (take_token(kDestinationEnd, &scan, end, &token) != Result::kOk ||
        store(token, fields->destination, sizeof fields->destination) != Result::kOk) {
        return Result::kFailed;
    }
    if (has_path && (take_token(kPathEnd, &scan, end, &token) != Result::kOk ||
                     store(token, fields->path, sizeof fields->path) != Result::kOk)) {
        return Result::kFailed;
    }
    // An information text that is missing or too long stays empty: the line
    // still has its header, and an empty information gives no report.
    if (take_token(kLineEnd, &scan, end, &token) == Result::kOk) {
        static_cast<void>(store(token, fields->information, sizeof fields->information));
    }
    return Result::kOk;
}
