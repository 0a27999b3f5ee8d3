// What the port backends need of a POSIX system: the text of an errno
// value, and a clock that only moves forward.
#if !defined(_WIN32)

#include <time.h>

#include <cerrno>
#include <cstring>

#include "link/port_backend.h"

Result port_fail_code(Port *port, const char *call, long code) {
    return port_fail(port, call, std::strerror(static_cast<int>(code)));
}

Result port_fail_last(Port *port, const char *call) {
    return port_fail_code(port, call, errno);
}

long long monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

#endif  // !_WIN32
