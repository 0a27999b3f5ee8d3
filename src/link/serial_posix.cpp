// Serial port on POSIX systems, with termios.
//
// The port carries binary KISS data, so it is set up as a careful serial
// library does: opened without becoming the controlling terminal, held
// exclusively, raw (no output processing, no line editing, no XON/XOFF),
// 8 data bits, no parity, one stop bit, CLOCAL and CREAD on; hardware flow
// control and HUPCL stay as the driver had them.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/port.h"
#include "link/serial_rate.h"

namespace {

int fd_of(const SerialLink *link) {
    return static_cast<int>(link->handle);
}

int fail(SerialLink *link, const char *call) {
    link_set_error(link, call, std::strerror(errno));
    return 0;
}

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int configure(SerialLink *link, int fd) {
    if (ioctl(fd, TIOCEXCL) != 0) {
        return fail(link, "ioctl TIOCEXCL");
    }
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        return fail(link, "tcgetattr");
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONOCR | ONLRET);
    settings.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        return fail(link, "tcsetattr");
    }
    if (!set_line_rate(link, fd, link->baud_rate)) {
        return 0;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(link, "fcntl");
    }
    return 1;
}

}  // namespace

int serial_default_device(int port_number, char *out, std::size_t capacity) {
    return std::snprintf(out, capacity, "/dev/ttyS%d", port_number - 1) > 0 ? 1 : 0;
}

int serial_open(SerialLink *link, int *configure_failed) {
    const int fd = open(link->device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(link, "open");
    }
    // Another program holding the port is an open failure, as it is on
    // Windows without sharing.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            link_set_error(link, "flock", "port in use by another program");
        } else {
            fail(link, "flock");
        }
        close(fd);
        return 0;
    }
    if (!configure(link, fd)) {
        close(fd);
        *configure_failed = 1;
        return 0;
    }
    link->handle = fd;
    link->is_open = true;
    return 1;
}

int serial_discard_input(SerialLink *link) {
    return tcflush(fd_of(link), TCIFLUSH) == 0 ? 1 : fail(link, "tcflush");
}

// One write call per byte; each byte must be taken within its time-out.
int serial_write_bytes(SerialLink *link, const unsigned char *bytes, std::size_t count) {
    const int fd = fd_of(link);
    const int timeout = byte_timeout_ms(link->baud_rate);
    for (std::size_t i = 0; i < count; ++i) {
        const long long deadline = now_ms() + timeout;
        for (;;) {
            struct pollfd p = {fd, POLLOUT, 0};
            const long long left = deadline - now_ms();
            const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return fail(link, "poll");
            }
            if (ready == 0) {
                char reason[64];
                std::snprintf(reason, sizeof reason, "byte not taken within %d ms", timeout);
                link_set_error(link, "write", reason);
                return 0;
            }
            const ssize_t n = write(fd, bytes + i, 1);
            if (n == 1) {
                ++link->bytes_written;
                break;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n == 0) {
                errno = EIO;
            }
            return fail(link, "write");
        }
    }
    return 1;
}

// Waits until the output queue is empty, bounded, then for the last byte.
int serial_drain(SerialLink *link, std::size_t frame_bytes) {
    const int fd = fd_of(link);
    const int limit = drain_timeout_ms(link->baud_rate, frame_bytes);
    const long long deadline = now_ms() + limit;
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            break;
        }
        if (now_ms() >= deadline) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "frame not sent within %d ms", limit);
            link_set_error(link, "tcdrain", reason);
            return 0;
        }
        sleep_ms(2);
    }
    return tcdrain(fd) == 0 ? 1 : fail(link, "tcdrain");
}

void serial_close(SerialLink *link) {
    close(fd_of(link));
}

#endif  // !_WIN32
