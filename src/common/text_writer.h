// Bounded text building: characters are put one by one into a buffer the
// caller owns, and everything past its capacity is dropped, never
// overrunning it. The text is zero-terminated after every put. No printf:
// the monitor prints a million lines a second, which printf-style
// formatting cannot keep up with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct TextWriter {
    char *out;
    std::size_t capacity;  // at least 1
    std::size_t used;
};

inline TextWriter text_writer(char *out, std::size_t capacity) {
    out[0] = '\0';
    return {out, capacity, 0};
}

inline void put_char(TextWriter *w, char c) {
    if (w->used + 1 < w->capacity) {
        w->out[w->used++] = c;
        w->out[w->used] = '\0';
    }
}

// `length` bytes at once: the fixed parts of a record file's entries are
// most of what the monitor writes.
inline void put_bytes(TextWriter *w, const char *bytes, std::size_t length) {
    const std::size_t room = w->capacity - 1 - w->used;
    const std::size_t take = length < room ? length : room;
    std::memcpy(w->out + w->used, bytes, take);
    w->used += take;
    w->out[w->used] = '\0';
}

inline void put_text(TextWriter *w, const char *text) {
    put_bytes(w, text, std::strlen(text));
}

inline void put_unsigned(TextWriter *w, unsigned long long value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0) {
        put_char(w, digits[--n]);
    }
}

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

inline void put_hex2(TextWriter *w, std::uint8_t byte, const char *digits) {
    put_char(w, digits[byte >> 4]);
    put_char(w, digits[byte & 0x0F]);
}
