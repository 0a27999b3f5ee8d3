// Serial port on POSIX systems, with termios.
//
// The port carries binary KISS data, so it is set up as a careful serial
// library does: opened without becoming the controlling terminal, held
// exclusively, raw (no output processing, no line editing, no XON/XOFF),
// 8 data bits, no parity, one stop bit, CLOCAL and CREAD on. With hardware
// flow control asked for, CRTSCTS is set; without it, flow control and
// HUPCL stay as the driver had them and DTR and RTS are raised (a TNC may
// draw its power from them, or wait for DTR).
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/port_backend.h"
#include "link/serial_rate.h"

namespace {

int fd_of(const Port *port) {
    return static_cast<int>(port->handle);
}

Result serial_open(Port *port) {
    const int fd = open(port->device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return port_fail_last(port, "open");
    }
    // Another program holding the port is an open failure, as it is on
    // Windows without sharing.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? port_fail(port, "flock", "port in use by another program")
                                    : port_fail_code(port, "flock", error);
    }
    port->handle = fd;
    port->is_open = true;
    return Result::kOk;
}

Result serial_configure(Port *port) {
    const int fd = fd_of(port);
    if (ioctl(fd, TIOCEXCL) != 0) {
        return port_fail_last(port, "ioctl TIOCEXCL");
    }
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        return port_fail_last(port, "tcgetattr");
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONOCR | ONLRET);
    settings.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    if (port->hardware_flow_control) {
        settings.c_cflag |= CRTSCTS;
    }
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        return port_fail_last(port, "tcsetattr");
    }
    if (set_line_rate(port, fd, port->baud_rate) != Result::kOk) {
        return Result::kFailed;
    }
    if (port->hardware_flow_control) {
        struct termios check;
        if (tcgetattr(fd, &check) != 0 || (check.c_cflag & CRTSCTS) == 0) {
            return port_fail(port, "tcsetattr", "the driver has no RTS/CTS flow control");
        }
    } else {
        // A pseudo-terminal has no modem lines: there is nothing to raise.
        const int lines = TIOCM_DTR | TIOCM_RTS;
        if (ioctl(fd, TIOCMBIS, &lines) != 0 && errno != EINVAL && errno != ENOTTY) {
            return port_fail_last(port, "ioctl TIOCMBIS");
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return port_fail_last(port, "fcntl");
    }
    return Result::kOk;
}

Result serial_discard_input(Port *port) {
    return tcflush(fd_of(port), TCIFLUSH) == 0 ? Result::kOk : port_fail_last(port, "tcflush");
}

// One write call per byte; each byte must be taken within its time-out.
Result serial_write_bytes(Port *port, const std::uint8_t *bytes, std::size_t count,
                          std::size_t *written) {
    const int fd = fd_of(port);
    const int timeout = byte_timeout_ms(port->baud_rate);
    *written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const long long deadline = monotonic_ms() + timeout;
        for (;;) {
            struct pollfd p = {fd, POLLOUT, 0};
            const long long left = deadline - monotonic_ms();
            const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return port_fail_last(port, "poll");
            }
            if (ready == 0) {
                char reason[64];
                std::snprintf(reason, sizeof reason, "byte not taken within %d ms", timeout);
                return port_fail(port, "write", reason);
            }
            const ssize_t n = write(fd, bytes + i, 1);
            if (n == 1) {
                *written = i + 1;
                break;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return port_fail_code(port, "write", n == 0 ? EIO : errno);
        }
    }
    return Result::kOk;
}

std::size_t serial_queued_output(Port *port) {
    int queued = 0;
    if (ioctl(fd_of(port), TIOCOUTQ, &queued) != 0 || queued <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

// tcdrain waits for the last byte itself, however long the line takes; a
// timer of this thread's own bounds it. The timer sends a real-time signal
// that nothing else in the program uses, first at the deadline and then
// every kDrainNudgeMs, so that a signal landing just before tcdrain starts
// is followed by another. Its handler does nothing, and is installed
// without SA_RESTART, so that tcdrain returns with EINTR. No other timer
// or handler of the process is touched.
constexpr long kDrainNudgeMs = 20;

int drain_signal() {
    return SIGRTMIN + 1;
}

void on_drain_signal(int) {}

Result serial_wait_sent(Port *port, int timeout_ms) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_drain_signal;
    sigemptyset(&action.sa_mask);
    if (sigaction(drain_signal(), &action, nullptr) != 0) {
        return port_fail_last(port, "sigaction");
    }
    struct sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = drain_signal();
    event._sigev_un._tid = gettid();  // sigev_notify_thread_id in newer C libraries
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        return port_fail_last(port, "timer_create");
    }
    const int ms = timeout_ms > 0 ? timeout_ms : 1;
    const struct itimerspec when = {{0, kDrainNudgeMs * 1000000},
                                    {ms / 1000, (ms % 1000) * 1000000L}};
    const long long deadline = monotonic_ms() + ms;
    int drained = -1;
    int error = 0;
    if (timer_settime(timer, 0, &when, nullptr) != 0) {
        error = errno;
    } else {
        for (;;) {
            drained = tcdrain(fd_of(port));
            error = errno;
            if (drained == 0 || error != EINTR || monotonic_ms() >= deadline) {
                break;  // done, failed, or out of time; another signal retries
            }
        }
    }
    timer_delete(timer);
    if (drained == 0) {
        return Result::kOk;
    }
    if (error == EINTR) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "frame not sent within %d ms", timeout_ms);
        return port_fail(port, "tcdrain", reason);
    }
    return port_fail_code(port, "tcdrain", error);
}

void serial_discard_output(Port *port) {
    tcflush(fd_of(port), TCOFLUSH);
}

// Exclusive mode belongs to the device, not to the descriptor: when another
// program keeps the device open (a software TNC's pseudo-terminal), it would
// outlive this close and make every later open by a normal user fail.
void serial_close(Port *port) {
    const int fd = fd_of(port);
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
}

}  // namespace

extern const PortMethods kSerialPort = {
    serial_open,           serial_configure,     serial_discard_input,
    serial_write_bytes,    serial_queued_output, serial_wait_sent,
    serial_discard_output, serial_close,         "tcdrain",
};

Result serial_default_device(int number, char *device, std::size_t capacity) {
    return std::snprintf(device, capacity, "/dev/ttyS%d", number - 1) > 0 ? Result::kOk
                                                                          : Result::kFailed;
}

#endif  // !_WIN32
