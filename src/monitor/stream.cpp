// The sources that are one stream of bytes: a pseudo-terminal the monitor
// makes (a virtual TNC), a serial device, a captured stream (a file or
// standard input). Each is one watch on the monitor's loop.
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

constexpr std::size_t kReadChunk = 64 * 1024;

Result say_failed(const char *call) {
    std::fprintf(stderr, "posbeam-monitor: %s: %s\n", call, std::strerror(errno));
    return Result::kFailed;
}

// One stream: a descriptor, or a port that only its backend can read.
struct Stream {
    Monitor *monitor;
    int fd;
    Port *port;  // nullptr: read `fd`
    LoopId watch;
    Result result;  // kFailed after a read error, which it said
};

// The stream has ended: a frame it cut off is reported, and the run ends.
void end_stream(Stream *s) {
    monitor_end_stream(s->monitor, &s->monitor->decoder, nullptr);
    loop_end(&s->monitor->loop);
}

void fail_stream(Stream *s) {
    s->result = Result::kFailed;
    loop_end(&s->monitor->loop);
}

void on_readable(EventLoop *, void *context, unsigned) {
    Stream *s = static_cast<Stream *>(context);
    unsigned char chunk[kReadChunk];
    std::size_t got = 0;
    if (s->port != nullptr) {
        if (port_read(s->port, chunk, sizeof chunk, &got) != Result::kOk) {
            std::fprintf(stderr, "posbeam-monitor: %s\n", s->port->error);
            fail_stream(s);
            return;
        }
        if (got == 0 && s->port->peer_closed) {
            end_stream(s);
            return;
        }
    } else {
        const ssize_t n = read(s->fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (n == 0 || (n < 0 && errno == EIO)) {
            end_stream(s);  // the end, or a pty whose other side has gone
            return;
        }
        if (n < 0) {
            s->result = say_failed("read");
            loop_end(&s->monitor->loop);
            return;
        }
        got = static_cast<std::size_t>(n);
    }
    monitor_take(s->monitor, &s->monitor->decoder, chunk, got, nullptr);
}

// Decodes the stream until its end, an error, the frame count or a stop;
// kFailed after a failure, which it says.
Result decode_stream(Monitor *m, int fd, Port *port) {
    Stream s{m, fd, port, kNoLoopId, Result::kOk};
    const LoopHandle handle = port != nullptr ? port_event_handle(port) : fd;
    s.watch = loop_watch(&m->loop, handle, kLoopReadable, on_readable, &s);
    if (handle == kNoHandle || s.watch.slot < 0) {
        std::fprintf(
            stderr, "posbeam-monitor: %s\n",
            handle == kNoHandle ? "this port cannot be watched" : "too many waits at once");
        loop_unwatch(&m->loop, &s.watch);
        return Result::kFailed;
    }
    const Result waited = monitor_run_loop(m);
    loop_unwatch(&m->loop, &s.watch);
    return waited == Result::kOk ? s.result : Result::kFailed;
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
    const Result decoded = monitor_done(m) ? Result::kOk : decode_stream(m, master, nullptr);
    close(slave);
    close(master);
    return decoded;
}

// A serial device, opened and set up as posbeam opens its port, and read
// through the port's own calls.
Result monitor_run_device(Monitor *m) {
    const char *path = m->settings.argument;
    Port port{};
    if (port_open_device(&port, path, static_cast<int>(m->settings.baud)) != Result::kOk ||
        port_configure(&port) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", path, port.error);
        port_close(&port);
        return Result::kFailed;
    }
    const Result decoded = decode_stream(m, -1, &port);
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
    const Result decoded = decode_stream(m, fd, nullptr);
    if (!standard_input) {
        close(fd);
    }
    return decoded;
}
