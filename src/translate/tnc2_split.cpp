// TNC2 monitor line splitter: SOURCE>DESTINATION[,PATH]:INFORMATION.
//
// The header's fields are taken as they stand, each ended by the first
// delimiter of its own set; an empty field stays empty (and is refused
// later, with its reason), it is never skipped over to the next text.
//
//   source       up to the first '>'                 at most 9 characters
//   destination  up to the next ',' or ':'           at most 9 characters
//   path         after that ',', up to the next ':'  at most 87 characters
//   information  the rest, after any line ends, up   at most 256 characters,
//                to a carriage return or line feed   else left empty
//
// No field is looked for further than one character past its limit, so a
// long line without a header costs no more than a short one. The header
// fields are searched eight bytes per step; the information, the longest
// part of most lines, goes to the C library's memchr, which looks at more.
#include <bit>
#include <cstdint>
#include <cstring>

#include "translate/refusal.h"

namespace {

// A token of the line: where it starts and how long it is.
struct Token {
    const char *text;
    std::size_t length;
};

bool is_either(char c, char a, char b) {
    return c == a || c == b;
}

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
// may be set wrongly (a borrow runs on), but the lowest one is exact.
std::uint64_t zero_bytes(std::uint64_t word) {
    return (word - kEveryByte) & ~word & kHighBits;
}

// The first byte of [from, to) that is `a` or `b`, or `to`: eight bytes per
// step while eight are left, then byte by byte.
const char *find_either(const char *from, const char *to, char a, char b) {
    const std::uint64_t pattern_a = kEveryByte * static_cast<unsigned char>(a);
    const std::uint64_t pattern_b = kEveryByte * static_cast<unsigned char>(b);
    for (; to - from >= 8; from += 8) {
        const std::uint64_t word = load_first_byte_low(from);
        const std::uint64_t found = zero_bytes(word ^ pattern_a) | zero_bytes(word ^ pattern_b);
        if (found != 0) {
            return from + std::countr_zero(found) / 8;
        }
    }
    while (from < to && !is_either(*from, a, b)) {
        ++from;
    }
    return from;
}

// The same, for a long stretch: one search for the first delimiter, then
// one for the second before it.
const char *find_either_long(const char *from, const char *to, char a, char b) {
    const void *first = std::memchr(from, a, static_cast<std::size_t>(to - from));
    const char *stop = first != nullptr ? static_cast<const char *>(first) : to;
    const void *second = std::memchr(from, b, static_cast<std::size_t>(stop - from));
    return second != nullptr ? static_cast<const char *>(second) : stop;
}

// Takes the token at *at that the first of `a` or `b` ends, at most
// `chars_max` characters, and steps over that delimiter. kFailed when
// neither comes within the limit.
Result take_field(const char **at, const char *end, char a, char b, std::size_t chars_max,
                  Token *token) {
    const char *p = *at;
    const char *limit = static_cast<std::size_t>(end - p) > chars_max ? p + chars_max + 1 : end;
    const char *stop = find_either(p, limit, a, b);
    if (stop == limit) {
        return Result::kFailed;
    }
    token->text = p;
    token->length = static_cast<std::size_t>(stop - p);
    *at = stop + 1;
    return Result::kOk;
}

// Copies a token, which fits, into a field with its zero byte.
void store(const Token &token, char *field) {
    if (token.length > 0) {  // an empty token may point nowhere
        std::memcpy(field, token.text, token.length);
    }
    field[token.length] = '\0';
}

}  // namespace

namespace {

// Where the header's tokens lie in a line, and where its information
// begins; nothing is copied yet.
struct Header {
    Token source;
    Token destination;
    Token path;
    bool has_path;  // the destination ended with ','
    const char *information_from;
};

// Finds the header: kFailed when a field is not ended within its limit.
Result find_header(const char *line, std::size_t length, Header *h) {
    h->source = h->destination = h->path = Token{line, 0};
    h->has_path = false;
    const char *const end = line + length;
    const char *at = line;
    if (take_field(&at, end, '>', '>', kSourceCharsMax, &h->source) != Result::kOk ||
        take_field(&at, end, ',', ':', kDestinationCharsMax, &h->destination) != Result::kOk) {
        return Result::kFailed;
    }
    h->has_path = at[-1] == ',';
    if (h->has_path && take_field(&at, end, ':', ':', kPathCharsMax, &h->path) != Result::kOk) {
        return Result::kFailed;
    }
    h->information_from = at;
    return Result::kOk;
}

// The information after the header: line ends before it skipped, up to the
// next line end. kFailed when it is longer than its limit.
Result take_information(const char *from, const char *end, Token *information) {
    while (from < end && is_either(*from, '\r', '\n')) {
        ++from;
    }
    const std::size_t left = static_cast<std::size_t>(end - from);
    const char *limit = left > kInformationCharsMax ? from + kInformationCharsMax + 1 : end;
    const char *stop = find_either_long(from, limit, '\r', '\n');
    if (static_cast<std::size_t>(stop - from) > kInformationCharsMax) {
        return Result::kFailed;
    }
    *information = Token{from, static_cast<std::size_t>(stop - from)};
    return Result::kOk;
}

// Why a piece without a header has none.
Reason headerless_reason(const char *line, std::size_t length) {
    if (length > 0 && line[0] == '#') {
        return Reason::kComment;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') {
            return Reason::kNoHeader;
        }
    }
    return Reason::kBlankLine;
}

}  // namespace

Result split_tnc2_line(const char *line, std::size_t length, ReportFields *fields, Refusal *why) {
    fields->source[0] = '\0';
    fields->destination[0] = '\0';
    fields->path[0] = '\0';
    fields->information[0] = '\0';
    fields->has_path = false;
    fields->information_too_long = false;
    Header h;
    // A line that begins with "#" is a comment, whatever follows.
    if ((length > 0 && line[0] == '#') || find_header(line, length, &h) != Result::kOk) {
        return refuse(why, headerless_reason(line, length));
    }
    store(h.source, fields->source);
    store(h.destination, fields->destination);
    store(h.path, fields->path);
    fields->has_path = h.has_path;
    Token information{};
    if (take_information(h.information_from, line + length, &information) == Result::kOk) {
        store(information, fields->information);
    } else {
        fields->information_too_long = true;
    }
    return Result::kOk;
}
