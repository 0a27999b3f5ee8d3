// libFuzzer target: arbitrary bytes as what a browser sends the live map,
// through its request reader, and as a text from the air through the JSON
// escaping the map's replies use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitor/http_request.h"
#include "monitor/map_state.h"

namespace {

// Aborts rather than returns, because libFuzzer takes the abort as a crash and keeps the input
// that led to it.
void check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void check_request(const char *bytes, std::size_t size) {
    HttpRequest request{};
    const HttpParse parsed = http_parse_request(bytes, size, &request);
    if (parsed == HttpParse::kIncomplete) {
        // Incomplete means that more bytes are wanted. At the capacity that answer would leave a
        // reader waiting for bytes it has no room for.
        check(size < kHttpRequestCapacity, "a head not ended within the capacity is too large");
        return;
    }
    if (parsed == HttpParse::kTooLarge) {
        check(size >= kHttpRequestCapacity, "too large only at the capacity");
        return;
    }
    // The other refusals promise nothing about the request, so its fields are looked at only after
    // kOk.
    if (parsed != HttpParse::kOk) {
        return;
    }
    check(request.head_length <= size && request.head_length <= kHttpRequestCapacity,
          "the head lies within what was received");
    const std::size_t path_length = std::strlen(request.path);
    check(path_length < kHttpPathCapacity, "the path fits its buffer");
    if (!request.path_too_long) {
        check(path_length > 0 && request.path[0] == '/', "a path begins with /");
    } else {
        check(path_length == 0, "a path too long is none");
    }
    for (std::size_t i = 0; i < path_length; ++i) {
        const char c = request.path[i];
        // Bytes from 0x80 up fail on either kind of char: signed they are negative and so below
        // the blank, unsigned they are above 0x7F.
        check(c > ' ' && c < 0x7F && c != '?' && c != '#', "a path of visible bytes, no query");
    }
    // The same head received in two parts: before its end it is
    // incomplete, and whole it reads the same.
    HttpRequest again{};
    // One byte short is the tightest cut: it shows that head_length counts no byte beyond the end
    // of the head.
    check(http_parse_request(bytes, request.head_length - 1, &again) == HttpParse::kIncomplete,
          "a head cut before its empty line is incomplete");
    check(http_parse_request(bytes, request.head_length, &again) == HttpParse::kOk &&
              std::strcmp(again.path, request.path) == 0 && again.method == request.method,
          "the head alone reads as it did with what followed it");
}

void check_json_text(const char *bytes, std::size_t size) {
    char text[kMonitorHeaderCapacity];
    // Longer input is cut to leave room for the zero; a zero byte inside the input ends the text
    // sooner.
    const std::size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    std::memcpy(text, bytes, n);
    text[n] = '\0';
    char out[6 * sizeof text + 1];
    TextWriter w = text_writer(out, sizeof out);
    put_json_text(&w, text);
    // With a text buffer of 100, 99 characters make at most 594 bytes, below the limit of 600, so
    // reaching the limit means an escape longer than six.
    check(w.used < sizeof out - 1, "the escaped text fits six bytes a byte");
    for (std::size_t i = 0; i < w.used; ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        check(c >= 0x20 && c < 0x7F && c != '<' && c != '>' && c != '&',
              "nothing that could end a string, a script or an element");
        if (c == '"') {
            check(i > 0 && out[i - 1] == '\\', "a quote is escaped");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
    const auto *bytes = reinterpret_cast<const char *>(data);
    check_request(bytes, size);
    check_json_text(bytes, size);
    return 0;
}
