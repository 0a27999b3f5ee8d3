// TNC2 monitor line splitter: SOURCE>DESTINATION[,PATH]:INFORMATION.
//
// The fields are cut in turn, each by its own set of delimiters: leading
// delimiters of the set are skipped, and the field runs up to the next
// delimiter of the set (which belongs to no field) or to the end of the line.
//
//   source       up to the first '>'                 at most 9 characters
//   destination  up to the next ',' or ':'           at most 9 characters
//   path         up to the next ':', only when the   at most 87 characters
//                line has a path
//   information  the rest, up to a carriage return   at most 256 characters,
//                or line feed                        else left empty
//
// A line has a path when the first comma or colon anywhere in it is a comma.
//
// No field is looked for further than one character past its limit, so a
// long line without a header costs no more than a short one. The header
// fields are searched eight bytes per step; the information, the longest
// part of most lines, goes to the C library's memchr, which looks at more.
#include <bit>
#include <cstdint>
#include <cstring>

#include "translate/translate.h"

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

// Takes the next token ended by `a` or `b` from [*at, end): skips leading
// delimiters, and steps over the one that ends the token. kFailed when
// nothing but delimiters is left, or the token is longer than `chars_max`.
Result take_token(const char **at, const char *end, char a, char b, std::size_t chars_max,
                  Token *token) {
    const char *p = *at;
    while (p < end && is_either(*p, a, b)) {
        ++p;
    }
    *at = p;
    if (p == end) {
        return Result::kFailed;
    }
    const char *limit = static_cast<std::size_t>(end - p) > chars_max ? p + chars_max + 1 : end;
    const char *stop =
        chars_max > kPathCharsMax ? find_either_long(p, limit, a, b) : find_either(p, limit, a, b);
    if (static_cast<std::size_t>(stop - p) > chars_max) {
        return Result::kFailed;
    }
    token->text = p;
    token->length = static_cast<std::size_t>(stop - p);
    *at = stop < end ? stop + 1 : stop;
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
    Token path;  // length 0: the line has no path
    const char *information_from;
};

// Finds the header: kFailed when a header field is missing or too long
// (the tokens found before it are set).
Result find_header(const char *line, std::size_t length, Header *h) {
    h->source = h->destination = h->path = Token{line, 0};
    const char *const end = line + length;
    const char *at = line;
    if (take_token(&at, end, '>', '>', kSourceCharsMax, &h->source) != Result::kOk) {
        return Result::kFailed;
    }
    // The line's first comma or colon decides whether it has a path. It is
    // in the source; or else it is the first delimiter the destination's
    // search skipped, or the one that ended the destination.
    const char *source_end = h->source.text + h->source.length;
    const char *mark = find_either(h->source.text, source_end, ',', ':');
    const char *const destination_from = at;
    if (take_token(&at, end, ',', ':', kDestinationCharsMax, &h->destination) != Result::kOk) {
        return Result::kFailed;
    }
    if (mark == source_end) {
        const char *destination_end = h->destination.text + h->destination.length;
        mark = h->destination.text > destination_from ? destination_from
               : destination_end < end                ? destination_end
                                                      : nullptr;
    }
    if (mark != nullptr && *mark == ',' &&
        take_token(&at, end, ':', ':', kPathCharsMax, &h->path) != Result::kOk) {
        return Result::kFailed;
    }
    h->information_from = at;
    return Result::kOk;
}

// The information's first character: what follows the header once line
// ends are skipped, or '\0' when nothing does.
char first_information_char(const char *from, const char *end) {
    while (from < end && is_either(*from, '\r', '\n')) {
        ++from;
    }
    return from < end ? *from : '\0';
}

// True when an information text that begins with `c` may be a report that
// gives an element: a position ("!", "=", "/", "@") or a relayed report.
bool may_give_an_element(char c) {
    return c == '!' || c == '=' || c == '/' || c == '@' || c == '}';
}

}  // namespace

Result split_tnc2_line(const char *line, std::size_t length, ReportFields *fields) {
    fields->source[0] = '\0';
    fields->destination[0] = '\0';
    fields->path[0] = '\0';
    fields->information[0] = '\0';
    Header h;
    const Result found = find_header(line, length, &h);
    store(h.source, fields->source);
    store(h.destination, fields->destination);
    store(h.path, fields->path);
    if (found != Result::kOk) {
        return Result::kFailed;
    }
    // An information text that is missing or too long stays empty: the line
    // still has its header, and an empty information gives no report.
    const char *at = h.information_from;
    Token information{};
    if (take_token(&at, line + length, '\r', '\n', kInformationCharsMax, &information) ==
        Result::kOk) {
        store(information, fields->information);
    }
    return Result::kOk;
}

namespace {

// Where the information of a line begins, for deciding quickly that the
// line gives no element; nullptr where this quick look cannot tell and the
// whole header must be found. It is the first ':' after the source's '>',
// which is exact for every line whose source holds no ',' or ':' and that
// neither begins with '>' nor has a ',' or ':' right after the '>' or a
// ',' right before that ':' (an empty path's search would skip it). (A line whose fields are
// too long looks as if it had an information here, but gives no element
// either way.)
const char *quick_information(const char *line, std::size_t length) {
    const char *const end = line + length;
    const std::size_t source_span = length < kSourceCharsMax + 1 ? length : kSourceCharsMax + 1;
    const char *gt = static_cast<const char *>(std::memchr(line, '>', source_span));
    if (gt == nullptr || gt == line || gt + 1 >= end || is_either(gt[1], ',', ':')) {
        return nullptr;
    }
    for (const char *c = line; c < gt; ++c) {
        if (is_either(*c, ',', ':')) {
            return nullptr;
        }
    }
    const char *colon =
        static_cast<const char *>(std::memchr(gt + 1, ':', static_cast<std::size_t>(end - gt - 1)));
    if (colon == nullptr) {
        return end;  // no header end: no information
    }
    if (colon[-1] == ',') {
        return nullptr;  // perhaps an empty path, whose search skips the colon
    }
    return colon + 1;
}

}  // namespace

Result translate_line(const char *line, std::size_t length, ReportFields *fields,
                      PositionElement *element) {
    // Most lines of a beacon list or a log give no element, and their
    // information's first character says so: such a line costs a look for
    // its header's end and no copy.
    const char *information = quick_information(line, length);
    if (information == nullptr) {
        Header h;
        if (find_header(line, length, &h) != Result::kOk) {
            return Result::kFailed;
        }
        information = h.information_from;
    }
    if (!may_give_an_element(first_information_char(information, line + length))) {
        return Result::kFailed;
    }
    return split_tnc2_line(line, length, fields) == Result::kOk ? classify_report(fields, element)
                                                                : Result::kFailed;
}
