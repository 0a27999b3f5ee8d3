// What the port backends need of a POSIX system: the text of an errno
// value.
#if !defined(_WIN32)

#include <cerrno>
#include <cstring>

#include "link/port_backend.h"

Result port_fail_code(Port *port, const char *call, long code) {
    return port_fail(port, call, std::strerror(static_cast<int>(code)));
}

Result port_fail_last(Port *port, const char *call) {
    return port_fail_code(port, call, errno);
}

#endif  // !_WIN32
