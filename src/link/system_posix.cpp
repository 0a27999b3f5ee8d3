// What the port backends need of a POSIX system: the text of an errno
// value.
#if !defined(_WIN32)

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/port_backend.h"

void describe_error_code(long code, char *reason, std::size_t capacity) {
    std::snprintf(reason, capacity, "%s", std::strerror(static_cast<int>(code)));
}

bool port_error_may_heal(long code) {
    switch (code) {
        case ENOENT:  // a USB adapter unplugged, a pty not there yet
        case ENODEV:
        case ENXIO:
        case EBUSY:
        case EACCES:  // a group or a udev rule not in place yet
        case EPERM:
        case EIO:
        case EAGAIN:
        case EINTR:
        case EPIPE:
        case ECONNREFUSED:  // a software TNC not started yet
        case ECONNRESET:
        case ECONNABORTED:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case ENETUNREACH:
        case ENETDOWN:
            return true;
        default:
            return false;
    }
}

Result port_fail_last(Port *port, const char *call) {
    return port_fail_code(port, call, errno);
}

#endif  // !_WIN32
