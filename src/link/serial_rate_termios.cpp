// Line rates on POSIX systems whose speed_t is the rate itself (the BSDs
// and macOS): cfsetspeed takes any number the driver accepts.
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "link/serial_rate.h"

int set_line_rate(SerialLink *link, int fd, int baud_rate) {
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        link_set_error(link, "tcgetattr", std::strerror(errno));
        return 0;
    }
    if (cfsetspeed(&settings, static_cast<speed_t>(baud_rate)) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0) {
        link_set_error(link, "tcsetattr", std::strerror(errno));
        return 0;
    }
    if (read_line_rate(fd) != baud_rate) {
        link_set_error(link, "tcsetattr", "the driver did not take the baud rate");
        return 0;
    }
    return 1;
}

int read_line_rate(int fd) {
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        return 0;
    }
    return static_cast<int>(cfgetospeed(&settings));
}
