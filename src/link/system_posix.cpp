// What the port backends need of a POSIX system: the text of an errno
// value.
#if !defined(_WIN32)

#include <cerrno>
#include <cstring>

#include "link/port_backend.h"

Result port_fail_code(Port *port, const char *call, long code) {
    port_set_failure(port, call, std::strerror(static_cast<int>(code)), port_error_may_heal(code));
    return Result::kFailed;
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
