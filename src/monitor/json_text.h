// The JSON the monitor writes of what it heard: the live map's events and
// /positions.geojson, and the --geojson file. Texts from the air are
// escaped so that they are safe inside HTML too.
#pragma once

#include "common/text_writer.h"

// A text as the contents of a JSON string, safe inside HTML too: '"', '\',
// control bytes and '<', '>', '&' escaped as \uXXXX or \", \\ (a byte
// above 0x7F as the character of that number). At most six bytes a byte.
inline void put_json_text(TextWriter *w, const char *text) {
    for (const char *c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            put_char(w, '\\');
            put_char(w, *c);
        } else if (byte < 0x20 || byte > 0x7E || byte == '<' || byte == '>' || byte == '&') {
            put_text(w, "\\u00");
            put_hex2(w, byte, kLowerHexDigits);
        } else {
            put_char(w, *c);
        }
    }
}

// The text as a JSON string, quotes and all.
inline void put_json_string(TextWriter *w, const char *text) {
    put_char(w, '"');
    put_json_text(w, text);
    put_char(w, '"');
}
