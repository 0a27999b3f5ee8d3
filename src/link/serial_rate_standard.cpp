// Line rates on Linux through the standard termios interface, for systems
// that do not answer termios2: only the rates that have a B-constant.
#if defined(__linux__)

#include <termios.h>

#include "link/port_backend.h"
#include "link/serial_rate.h"

namespace {

// Translates between plain rates and B-constants through one table. Setting looks the number up
// first, so an unlisted rate fails before the terminal is touched; it then changes only the speeds
// in the current settings, applies them and reads the rate back. Reading does the reverse lookup.
struct StandardRate {
    int rate;
    speed_t code;
};

// Both directions search this table: 7200, which is not in it, fails when set and would read as 0.
constexpr StandardRate kStandardRates[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200},
};

}  // namespace

Result set_standard_line_rate(Port *port, int fd, int baud_rate) {
    const StandardRate *found = nullptr;
    for (const StandardRate &r : kStandardRates) {
        if (r.rate == baud_rate) {
            found = &r;
        }
    }
    if (found == nullptr) {
        return port_fail(port, "tcsetattr", "rate not supported by this system");
    }
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        return port_fail_last(port, "tcgetattr");
    }
    if (cfsetispeed(&settings, found->code) != 0 || cfsetospeed(&settings, found->code) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0) {
        return port_fail_last(port, "tcsetattr");
    }
    // tcsetattr reports success when any of the requested changes was made, so only reading back
    // proves the rate. A failed read gives 0, which matches no table rate and so fails here too.
    if (read_standard_line_rate(fd) != baud_rate) {
        return port_fail(port, "tcsetattr", "the driver did not take the baud rate");
    }
    return Result::kOk;
}

int read_standard_line_rate(int fd) {
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        return 0;
    }
    const speed_t code = cfgetospeed(&settings);
    for (const StandardRate &r : kStandardRates) {
        if (r.code == code) {
            return r.rate;
        }
    }
    return 0;
}

#endif  // __linux__
