// Serial port on Linux, with termios: named for what it needs beyond
// POSIX, a drain bound by a timer that signals this very thread
// (SIGEV_THREAD_ID, gettid), and TIOCOUTQ for what is still queued.
//
// The port carries binary KISS data, so it is set up as a careful serial
// library does: opened without becoming the controlling terminal, locked
// (flock) against other programs that lock it too, raw (no output processing, no line editing, no
// XON/XOFF), 8 data bits, no parity, one stop bit, CLOCAL and CREAD on. With hardware flow control
// asked for, CRTSCTS is set; without it, flow control and HUPCL stay as the driver had them and DTR
// and RTS are raised (a TNC may draw its power from them, or wait for DTR).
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

#include "common/clock.h"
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
    // Windows without sharing. The lock, unlike the terminal's exclusive
    // mode (TIOCEXCL), ends with the process however it ends: a run killed
    // or crashed leaves no hold that would turn the next run away.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK
                   ? port_fail_may_heal(port, "flock", "port in use by another program")
                   : port_fail_code(port, "flock", error);
    }
    port->handle = fd;
    port->is_open = true;
    return Result::kOk;
}

Result serial_configure(Port *port) {
    const int fd = fd_of(port);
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
    // The descriptor stays non-blocking (O_NONBLOCK from the open): writes
    // take what the driver has room for, and serial_write_bytes waits.
    return Result::kOk;
}

Result serial_discard_input(Port *port) {
    return tcflush(fd_of(port), TCIFLUSH) == 0 ? Result::kOk : port_fail_last(port, "tcflush");
}

// The frame in as few write calls as the driver allows, one as a rule: a
// line that fails in the middle of a frame leaves the part the TNC had
// taken, and the fewer pieces a frame goes in, the less often that is a
// part. The descriptor is non-blocking, so a write takes what the driver
// has room for; while it has none, poll waits. The time-out counts from the
// last byte taken: no byte taken for that long fails the frame.
Result serial_write_bytes(Port *port, const std::uint8_t *bytes, std::size_t count,
                          std::size_t *written) {
    const int fd = fd_of(port);
    const int timeout = byte_timeout_ms(port->baud_rate);
    *written = 0;
    long long deadline = port_now_ms(port) + timeout;
    while (*written < count) {
        const ssize_t n = write(fd, bytes + *written, count - *written);
        if (n > 0) {
            *written += static_cast<std::size_t>(n);
            deadline = port_now_ms(port) + timeout;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;  // a frame begun is finished, a stop signal or not
        }
        if (n == 0 || errno != EAGAIN) {
            return port_fail_code(port, "write", n == 0 ? EIO : errno);
        }
        struct pollfd p = {fd, POLLOUT, 0};
        const long long left = deadline - port_now_ms(port);
        const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno != EINTR) {
            return port_fail_last(port, "poll");
        }
        if (ready == 0) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "byte not taken within %d ms", timeout);
            return port_fail_may_heal(port, "write", reason);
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
    const long long deadline = port_now_ms(port) + ms;
    int drained = -1;
    int error = 0;
    if (timer_settime(timer, 0, &when, nullptr) != 0) {
        error = errno;
    } else {
        for (;;) {
            drained = tcdrain(fd_of(port));
            error = errno;
            if (drained == 0 || error != EINTR || port_now_ms(port) >= deadline) {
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
        return port_fail_may_heal(port, "tcdrain", reason);
    }
    return port_fail_code(port, "tcdrain", error);
}

void serial_discard_output(Port *port) {
    tcflush(fd_of(port), TCOFLUSH);
}

void serial_close(Port *port) {
    const int fd = fd_of(port);
    flock(fd, LOCK_UN);
    close(fd);
}

// What the TNC sent, for a program that reads the port. The line is set
// VMIN 0, VTIME 0, where a read of nothing also gives 0: only a read of a
// descriptor that poll calls ready tells the end (a line hung up; EIO, a
// pseudo-terminal whose other side has gone).
Result serial_read_bytes(Port *port, std::uint8_t *bytes, std::size_t capacity, std::size_t *got) {
    *got = 0;
    struct pollfd ready = {fd_of(port), POLLIN, 0};
    if (poll(&ready, 1, 0) == 0) {
        return Result::kOk;
    }
    const ssize_t n = read(fd_of(port), bytes, capacity);
    *got = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n == 0 || (n < 0 && errno == EIO)) {
        port->peer_closed = true;
        return Result::kOk;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return Result::kOk;
    }
    return n < 0 ? port_fail_last(port, "read") : Result::kOk;
}

LoopHandle serial_event_handle(const Port *port) {
    return port->handle;
}

}  // namespace

extern const PortMethods kSerialPort = {
    serial_open,           serial_configure,     serial_discard_input,
    serial_write_bytes,    serial_queued_output, serial_wait_sent,
    serial_discard_output, serial_close,         "tcdrain",
    serial_read_bytes,     serial_event_handle,
};

void port_device_past_four(int number, char *device, std::size_t capacity) {
    std::snprintf(device, capacity, "/dev/ttyS%d", number - 1);
}

Result serial_default_device(int number, char *device, std::size_t capacity) {
    return std::snprintf(device, capacity, "/dev/ttyS%d", number - 1) > 0 ? Result::kOk
                                                                          : Result::kFailed;
}

#endif  // !_WIN32
