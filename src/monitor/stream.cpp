// The sources that are one stream of bytes: a pseudo-terminal the monitor
// makes (a virtual TNC), a serial device, a captured stream.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/port.h"
#include "monitor/monitor.h"

namespace {

// How long one wait for input lasts before the monitor looks at its stop
// flag again (a signal that comes just before a wait is seen after it).
constexpr int kWaitSliceMs = 200;
constexpr std::size_t kReadChunk = 64 * 1024;

Result say_failed(const char *call) {
    std::fprintf(stderr, "posbeam-monitor: %s: %s\n", call, std::strerror(errno));
    return Result::kFailed;
}

// Decodes from `fd` until its end, an error, the frame count or a signal;
// kFailed after a read error, which it says.
Result decode_stream(Monitor *m, int fd) {
    unsigned char chunk[kReadChunk];
    while (!monitor_done(m)) {
        const int ready = monitor_wait_readable(m, fd, kWaitSliceMs);
        if (ready == 0) {
            continue;  // nothing yet, or a signal
        }
        if (ready < 0) {
            return say_failed("poll");
        }
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0 && errno == EIO) {
            break;  // a pty whose other side has gone
        }
        if (n < 0) {
            return say_failed("read");
        }
        if (n == 0) {
            break;
        }
        monitor_take(m, &m->decoder, chunk, static_cast<std::size_t>(n), nullptr);
    }
    monitor_end_stream(m, &m->decoder, nullptr);
    return Result::kOk;
}

}  // namespace

Result monitor_run_pty(Monitor *m) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return say_failed("posix_openpt");
    }
    const char *name = ptsname(master);
    // Hold the slave open, raw, so the pty lives on between senders and
    // nothing is translated before the sender sets its own mode.
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        close(master);
        return say_failed("open slave");
    }
    struct termios raw;
    if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    monitor_say(m, nullptr, name);
    monitor_announce_map(m);
    const Result decoded = monitor_done(m) ? Result::kOk : decode_stream(m, master);
    close(slave);
    close(master);
    return decoded;
}

// A serial device, opened and set up as posbeam opens its port.
Result monitor_run_device(Monitor *m) {
    const char *path = m->settings.argument;
    Port port{};
    if (port_open_device(&port, path, static_cast<int>(m->settings.baud)) != Result::kOk ||
        port_configure(&port) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", path, port.error);
        port_close(&port);
        return Result::kFailed;
    }
    const Result decoded = decode_stream(m, static_cast<int>(port.handle));
    port_close(&port);
    return decoded;
}

Result monitor_run_file(Monitor *m) {
    const char *path = m->settings.argument;
    const bool standard_input = std::strcmp(path, "-") == 0;
    const int fd = standard_input ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", path, std::strerror(errno));
        return Result::kFailed;
    }
    const Result decoded = decode_stream(m, fd);
    if (!standard_input) {
        close(fd);
    }
    return decoded;
}
