// A text as XML and HTML take it, character data or a double-quoted
// attribute's value: '&', '<', '>' and '"' as references, every other
// byte as it is. The GPX file's texts and the map page's attribution.
#pragma once

#include <cstddef>

#include "common/text_writer.h"

inline void put_markup_text(TextWriter *w, const char *text) {
    for (const char *c = text; *c != '\0'; ++c) {
        // A run of bytes that stand for themselves, put at once.
        const char *run = c;
        while (*c != '\0' && *c != '&' && *c != '<' && *c != '>' && *c != '"') {
            ++c;
        }
        put_bytes(w, run, static_cast<std::size_t>(c - run));
        switch (*c) {
            case '\0':
                return;
            case '&':
                put_text(w, "&amp;");
                break;
            case '<':
                put_text(w, "&lt;");
                break;
            case '>':
                put_text(w, "&gt;");
                break;
            default:
                put_text(w, "&quot;");
        }
    }
}
