// Line rates on Linux, through termios2 and BOTHER: 7200 and 14400 have no
// B-constant, so every rate is set as a plain number.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "link/serial_rate.h"

int set_line_rate(SerialLink *link, int fd, int baud_rate) {
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        link_set_error(link, "ioctl TCGETS2", std::strerror(errno));
        return 0;
    }
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baud_rate);
    settings.c_ospeed = static_cast<speed_t>(baud_rate);
    if (ioctl(fd, TCSETS2, &settings) != 0) {
        link_set_error(link, "ioctl TCSETS2", std::strerror(errno));
        return 0;
    }
    if (read_line_rate(fd) != baud_rate) {
        link_set_error(link, "ioctl TCSETS2", "the driver did not take the baud rate");
        return 0;
    }
    return 1;
}

int read_line_rate(int fd) {
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return 0;
    }
    return static_cast<int>(settings.c_ospeed);
}
