// Byte strings as readable text, for test tables and messages.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

// Bytes as spaced upper-case hexadecimal, for readable comparisons.
inline std::string hex(const std::string &bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", c);
        text += two;
    }
    return text;
}

inline std::string unhex(const std::string &text) {
    std::string bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes += static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
        i += 2;
    }
    return bytes;
}

// A byte string as printable text with C escapes, for test names and messages.
inline std::string escaped(const std::string &bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c < 0x20 || c >= 0x7F || c == '\\') {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            text += code;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

}  // namespace test_support
