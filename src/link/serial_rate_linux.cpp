// Line rates on Linux, through termios2 and BOTHER: 7200 and 14400 have no
// B-constant, so every rate is set as a plain number. Where termios2 is not
// there, the standard interface (serial_rate_standard.cpp) sets the rates
// that have a B-constant.
#if defined(__linux__)

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "link/port_backend.h"
#include "link/serial_rate.h"

namespace {

bool is_missing_request(int error) {
    return error == ENOTTY || error == ENOSYS;
}

}  // namespace

bool line_rate_is_a_number(int fd) {
    struct termios2 settings;
    return ioctl(fd, TCGETS2, &settings) == 0;
}

Result set_line_rate(Port *port, int fd, int baud_rate) {
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        if (is_missing_request(errno)) {
            return set_standard_line_rate(port, fd, baud_rate);
        }
        return port_fail_last(port, "ioctl TCGETS2");
    }
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baud_rate);
    settings.c_ospeed = static_cast<speed_t>(baud_rate);
    if (ioctl(fd, TCSETS2, &settings) != 0) {
        return port_fail_last(port, "ioctl TCSETS2");
    }
    if (read_line_rate(fd) != baud_rate) {
        return port_fail(port, "ioctl TCSETS2", "the driver did not take the baud rate");
    }
    return Result::kOk;
}

int read_line_rate(int fd) {
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return is_missing_request(errno) ? read_standard_line_rate(fd) : 0;
    }
    return static_cast<int>(settings.c_ospeed);
}

#endif  // __linux__
