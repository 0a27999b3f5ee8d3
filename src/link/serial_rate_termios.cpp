// Line rates on POSIX systems whose speed_t is the rate itself (the BSDs
// and macOS): cfsetspeed takes any number the driver accepts.
#include <termios.h>

#include "link/port_backend.h"
#include "link/serial_rate.h"

Result set_line_rate(Port *port, int fd, int baud_rate) {
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        return port_fail_last(port, "tcgetattr");
    }
    if (cfsetspeed(&settings, static_cast<speed_t>(baud_rate)) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0) {
        return port_fail_last(port, "tcsetattr");
    }
    if (read_line_rate(fd) != baud_rate) {
        return port_fail(port, "tcsetattr", "the driver did not take the baud rate");
    }
    return Result::kOk;
}

int read_line_rate(int fd) {
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        return 0;
    }
    return static_cast<int>(cfgetospeed(&settings));
}
