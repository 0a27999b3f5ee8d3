// UTF-8 as the monitor reads text from the air: which bytes are a whole
// character, and which characters are shown as marks or escapes rather
// than obeyed (the console's line and the page would otherwise be laid
// out by them).
#pragma once

#include <cstddef>
#include <cstdint>

// The length of the UTF-8 sequence at `s` (zero-terminated) when it is the
// shortest one of a character (no surrogate, at most U+10FFFF), its
// character in `*code`; 0 when the bytes there are no such sequence (an
// ASCII byte is one of 1).
inline std::size_t utf8_sequence(const char *s, std::uint32_t *code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {  // the terminating zero too
            return 0;
        }
        value = value << 6 | (byte(i) & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code = value;
    return length;
}

// The characters of layout: the controls (C0, DEL, C1), those that set or
// turn the direction text is laid out in (the marks, embeddings,
// overrides and isolates), and the line and paragraph separators.
inline bool is_layout_character(std::uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}
