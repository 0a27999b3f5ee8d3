// The map server's request reader.
#include "monitor/http_request.h"

#include <cstring>

namespace {

// Where the head ends (just past its empty line) in [bytes, bytes +
// length), or nullptr when it has not come yet.
const char *end_of_head(const char *bytes, std::size_t length) {
    // Each LF is tested as the end of the last line: a bare LF or a CR LF right after it is the
    // empty line. For "GET / HTTP/1.0\n\n" the LF at 14 is followed by one at 15, so the result is
    // bytes + 16. The bounds are tested first, so a head cut between CR and LF counts as not ended
    // yet.
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != '\n') {
            continue;
        }
        if (i + 1 < length && bytes[i + 1] == '\n') {
            return bytes + i + 2;
        }
        if (i + 2 < length && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            return bytes + i + 3;
        }
    }
    return nullptr;
}

// Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7F.
bool is_visible(char c) {
    return c > ' ' && c < 0x7F;
}

// One line from `at` up to its LF (without a CR before it); false when a
// byte that no line may hold stands in it.
bool take_line(const char **at, const char *end, const char **line, std::size_t *length) {
    const char *p = *at;
    const void *lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (lf == nullptr) {
        return false;
    }
    const char *stop = static_cast<const char *>(lf);
    *at = stop + 1;
    // An empty line has nothing before its LF, so the first test keeps stop[-1] from reading ahead
    // of the line.
    if (stop > p && stop[-1] == '\r') {
        --stop;
    }
    for (const char *c = p; c < stop; ++c) {
        // Compared as unsigned so that bytes from 0x80 up pass; a CR in the middle of a line is
        // refused as a control byte.
        const auto byte = static_cast<unsigned char>(*c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return false;
        }
    }
    *line = p;
    *length = static_cast<std::size_t>(stop - p);
    return true;
}

HttpMethod method_of(const char *text, std::size_t length) {
    if (length == 3 && std::memcmp(text, "GET", 3) == 0) {
        return HttpMethod::kGet;
    }
    if (length == 4 && std::memcmp(text, "HEAD", 4) == 0) {
        return HttpMethod::kHead;
    }
    return HttpMethod::kOther;
}

}  // namespace

// Reads from the start on every call and keeps nothing in between, so after kIncomplete the caller
// passes the earlier bytes again with the new ones added. `request` is written only after all
// checks have passed.
HttpParse http_parse_request(const char *bytes, std::size_t length, HttpRequest *request) {
    const std::size_t considered = length < kHttpRequestCapacity ? length : kHttpRequestCapacity;
    const char *const head_end = end_of_head(bytes, considered);
    if (head_end == nullptr) {
        // With no end found, 4095 bytes can still grow into a request, 4096 cannot.
        return considered == kHttpRequestCapacity ? HttpParse::kTooLarge : HttpParse::kIncomplete;
    }
    const char *at = bytes;
    const char *line = nullptr;
    std::size_t line_length = 0;
    if (!take_line(&at, head_end, &line, &line_length)) {
        return HttpParse::kBad;
    }
    // METHOD SP TARGET SP VERSION, one blank each.
    const char *const line_end = line + line_length;
    const char *first_space = static_cast<const char *>(std::memchr(line, ' ', line_length));
    if (first_space == nullptr || first_space == line) {
        return HttpParse::kBad;
    }
    for (const char *c = line; c < first_space; ++c) {
        if (*c < 'A' || *c > 'Z') {
            return HttpParse::kBad;
        }
    }
    const char *target = first_space + 1;
    const char *second_space = static_cast<const char *>(
        std::memchr(target, ' ', static_cast<std::size_t>(line_end - target)));
    if (second_space == nullptr || second_space == target || *target != '/') {
        return HttpParse::kBad;
    }
    for (const char *c = target; c < second_space; ++c) {
        if (!is_visible(*c)) {
            return HttpParse::kBad;
        }
    }
    const char *version = second_space + 1;
    const std::size_t version_length = static_cast<std::size_t>(line_end - version);
    // The length is tested first, which keeps memcmp inside the line and also refuses a fourth
    // word.
    if (version_length != 8 ||
        (std::memcmp(version, "HTTP/1.1", 8) != 0 && std::memcmp(version, "HTTP/1.0", 8) != 0)) {
        return HttpParse::kBad;
    }
    // The header lines: each of the right bytes, none read further.
    while (at < head_end) {
        if (!take_line(&at, head_end, &line, &line_length)) {
            return HttpParse::kBad;
        }
        // Only the last line can be empty here, since end_of_head stopped at the first empty one.
        if (line_length > 0 &&
            (line[0] == ' ' || line[0] == '\t' || std::memchr(line, ':', line_length) == nullptr)) {
            return HttpParse::kBad;  // a folded line, or no field name
        }
    }
    request->method = method_of(bytes, static_cast<std::size_t>(first_space - bytes));
    const char *path_end = target;
    while (path_end < second_space && *path_end != '?' && *path_end != '#') {
        ++path_end;
    }
    const std::size_t path_length = static_cast<std::size_t>(path_end - target);
    // One byte is kept for the NUL: a path of 63 characters fits, one of 64 does not. A path too
    // long is left empty rather than cut, so its first part cannot match a known path.
    request->path_too_long = path_length >= kHttpPathCapacity;
    const std::size_t kept = request->path_too_long ? 0 : path_length;
    std::memcpy(request->path, target, kept);
    request->path[kept] = '\0';
    request->head_length = static_cast<std::size_t>(head_end - bytes);
    return HttpParse::kOk;
}
