// The JSON the monitor writes of what it heard: the live map's events and
// /positions.geojson, and the --geojson file. Texts from the air are
// escaped so that they are safe inside HTML too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_writer.h"
#include "monitor/utf8.h"
#include "translate/translate.h"

// A text as the contents of a JSON string, safe inside HTML too, in ASCII:
// '"', '\\', control bytes and '<', '>', '&' escaped as \uXXXX or \", \\;
// every character of a whole UTF-8 sequence (utf8.h) as its \uXXXX (two,
// a surrogate pair, past U+FFFF), so that a reader has the characters the
// text was written in; a byte that is no UTF-8 as U+FFFD, the replacement
// character. At most six bytes a byte.
inline void put_json_text(TextWriter *w, const char *text) {
    const auto put_code = [w](std::uint32_t code) {
        put_text(w, "\\u");
        put_hex2(w, static_cast<std::uint8_t>(code >> 8), kLowerHexDigits);
        put_hex2(w, static_cast<std::uint8_t>(code & 0xFF), kLowerHexDigits);
    };
    const auto plain = [](unsigned char byte) {
        return byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\' && byte != '<' &&
               byte != '>' && byte != '&';
    };
    for (const char *c = text; *c != '\0';) {
        // A run of bytes that stand for themselves, put at once: most
        // texts are such a run.
        const char *run = c;
        while (plain(static_cast<unsigned char>(*c))) {
            ++c;
        }
        put_bytes(w, run, static_cast<std::size_t>(c - run));
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '\0') {
            break;
        }
        if (byte == '"' || byte == '\\') {
            put_char(w, '\\');
            put_char(w, *c++);
            continue;
        }
        if (byte >= 0x20 && byte <= 0x7E) {
            put_code(byte);  // '<', '>', '&'
            ++c;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(c, &code);
        if (length == 0) {
            put_code(0xFFFD);
            ++c;
            continue;
        }
        if (code >= 0x10000) {
            put_code(0xD800 + ((code - 0x10000) >> 10));
            put_code(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put_code(code);
        }
        c += length;
    }
}

// The text as a JSON string, quotes and all.
inline void put_json_string(TextWriter *w, const char *text) {
    put_char(w, '"');
    put_json_text(w, text);
    put_char(w, '"');
}

// One member of a JSON object: a text, or a number when `text` is null.
struct JsonMember {
    const char *name;
    const char *text;
    unsigned long long number;
};

// What is written: the values, or the form of what they would make, '#'
// for each number and '$' for each text's contents (how a file's entries
// are known for this program's, position_file.cpp).
enum class JsonWrites { kValues, kForm };

// The members as "name":value, separated by commas, without braces.
inline void put_json_members(TextWriter *w, const JsonMember *members, std::size_t count,
                             JsonWrites writes = JsonWrites::kValues) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            put_char(w, ',');
        }
        // A name is the program's own, which needs no escape.
        put_char(w, '"');
        put_text(w, members[i].name);
        put_text(w, "\":");
        if (writes == JsonWrites::kForm) {
            put_text(w, members[i].text != nullptr ? "\"$\"" : "#");
        } else if (members[i].text != nullptr) {
            put_json_string(w, members[i].text);
        } else {
            put_unsigned(w, members[i].number);
        }
    }
}

template <std::size_t N>
void put_json_members(TextWriter *w, const JsonMember (&members)[N]) {
    put_json_members(w, members, N);
}

// A position as GeoJSON orders it, [longitude,latitude], in degrees as the
// monitor prints them.
inline void put_geojson_position(TextWriter *w, std::int32_t latitude_units,
                                 std::int32_t longitude_units,
                                 JsonWrites writes = JsonWrites::kValues) {
    if (writes == JsonWrites::kForm) {
        put_text(w, "[#,#]");
        return;
    }
    put_char(w, '[');
    put_degrees(w, longitude_units);
    put_char(w, ',');
    put_degrees(w, latitude_units);
    put_char(w, ']');
}

// A GeoJSON Feature of one position, a Point, with the members as its
// properties: the live map's station and the --geojson file's entry, each
// with the properties it has.
inline void put_position_feature(TextWriter *w, std::int32_t latitude_units,
                                 std::int32_t longitude_units, const JsonMember *properties,
                                 std::size_t count, JsonWrites writes = JsonWrites::kValues) {
    put_text(w, "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":");
    put_geojson_position(w, latitude_units, longitude_units, writes);
    put_text(w, "},\"properties\":{");
    put_json_members(w, properties, count, writes);
    put_text(w, "}}");
}

template <std::size_t N>
void put_position_feature(TextWriter *w, std::int32_t latitude_units, std::int32_t longitude_units,
                          const JsonMember (&properties)[N],
                          JsonWrites writes = JsonWrites::kValues) {
    put_position_feature(w, latitude_units, longitude_units, properties, N, writes);
}
