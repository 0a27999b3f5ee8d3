// The one request the map's HTTP server reads from a client: the request
// line of HTTP/1.0 or 1.1 and the header lines after it, up to the empty
// line. Nothing of it is taken as a file path; the path is only compared
// with the few the server knows.
#pragma once

#include <cstddef>

// A request's head, request line and header lines, at most this long.
constexpr std::size_t kHttpRequestCapacity = 4096;
// The longest path the server can know; a longer one is none of them.
constexpr std::size_t kHttpPathCapacity = 64;

enum class HttpMethod { kGet, kHead, kOther };

enum class HttpParse {
    kIncomplete,  // the empty line that ends the head has not come yet
    kOk,
    kBad,       // not an HTTP/1.x request: 400
    kTooLarge,  // no end of the head within kHttpRequestCapacity: 431
};

struct HttpRequest {
    HttpMethod method;
    bool path_too_long;            // longer than kHttpPathCapacity - 1: known to none
    char path[kHttpPathCapacity];  // the target up to "?" or "#"
    std::size_t head_length;       // the bytes the head took, its empty line included
};

// Reads the head of the `length` bytes at `bytes` (as received so far).
// The request line is METHOD SP TARGET SP HTTP/1.0 or HTTP/1.1, the method
// in capital letters, the target beginning with "/" and holding only
// visible ASCII; lines end with CR LF or LF; a header line holds no
// control byte but a tab. kOk fills `request`.
HttpParse http_parse_request(const char *bytes, std::size_t length, HttpRequest *request);
