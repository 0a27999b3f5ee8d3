// Byte strings as readable text, for test tables and messages.
#pragma once

#include <cstdint>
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

// Bytes as upper-case hexadecimal without blanks.
inline std::string compact_hex(const std::uint8_t *bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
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

// The inverse of escaped: \r, \n and \xHH back to their bytes.
inline std::string unescaped(const std::string &text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            bytes += text[i];
        } else if (text[i + 1] == 'r' || text[i + 1] == 'n') {
            bytes += text[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
            bytes += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::string text;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return text;
    }
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(f);
    return text;
}

// Everything written to `stream` so far, from its start.
inline std::string read_file_stream(std::FILE *stream) {
    std::string text;
    std::fflush(stream);
    std::rewind(stream);
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        text.append(chunk, n);
    }
    return text;
}

}  // namespace test_support
