// posbeam-monitor: receives a KISS byte stream and prints each frame it
// decodes, one line per frame, in TNC2 monitor form.
//
//   posbeam-monitor --pty                  a virtual TNC: prints its device path first
//   posbeam-monitor --device PATH [--baud N]
//   posbeam-monitor --listen HOST:PORT     KISS over TCP, one connection after another
//   posbeam-monitor FILE | -               a captured stream
//   --count N                              stop after N frames
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/kiss.h"
#include "link/port.h"
#include "monitor/monitor_line.h"

namespace {

// Set by SIGINT and SIGTERM: a signal handler can reach nothing else.
volatile sig_atomic_t stop_requested = 0;

void on_signal(int) {
    stop_requested = 1;
}

const char kUsage[] =
    "Usage: posbeam-monitor [--count N] (--pty | --device PATH [--baud N] |\n"
    "                        --listen HOST:PORT | FILE | -)\n";

constexpr std::size_t kListenHostCapacity = 256;
constexpr std::size_t kListenServiceCapacity = 64;

// What one run of the monitor holds.
struct Monitor {
    KissDecoder decoder;
    char line[kMonitorLineCapacity];
    long frames_seen;
    long frames_wanted;  // 0: no limit
};

bool done(const Monitor *m) {
    return stop_requested != 0 || (m->frames_wanted > 0 && m->frames_seen >= m->frames_wanted);
}

void report(Monitor *m, KissEvent event) {
    if (event == KissEvent::kFrame) {
        static_cast<void>(  // a bad frame's line says so itself
            format_monitor_line(m->decoder.frame, m->decoder.length, m->line, sizeof m->line));
    } else if (event == KissEvent::kBadFrame) {
        std::snprintf(m->line, sizeof m->line, "bad frame: %s", m->decoder.fault);
    } else {
        return;
    }
    std::printf("%s\n", m->line);
    std::fflush(stdout);
    ++m->frames_seen;
}

// Decodes from `fd` until its end, an error, the frame count or a signal;
// kFailed after a read error, which it reports.
Result decode_stream(Monitor *m, int fd) {
    unsigned char chunk[4096];
    while (!done(m)) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            continue;
        }
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0 && errno == EIO) {
            break;  // a pty whose other side has gone
        }
        if (n < 0) {
            std::fprintf(stderr, "posbeam-monitor: read: %s\n", std::strerror(errno));
            return Result::kFailed;
        }
        if (n == 0) {
            break;
        }
        for (ssize_t i = 0; i < n && !done(m); ++i) {
            report(m, kiss_decoder_push(&m->decoder, chunk[i]));
        }
    }
    if (!done(m)) {
        report(m, kiss_decoder_finish(&m->decoder));
    }
    return Result::kOk;
}

int run_pty(Monitor *m) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "posbeam-monitor: posix_openpt: %s\n", std::strerror(errno));
        return 1;
    }
    const char *name = ptsname(master);
    // Hold the slave open, raw, so the pty lives on between senders and
    // nothing is translated before the sender sets its own mode.
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        std::fprintf(stderr, "posbeam-monitor: open slave: %s\n", std::strerror(errno));
        return 1;
    }
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::printf("%s\n", name);
    std::fflush(stdout);
    const Result decoded = decode_stream(m, master);
    close(slave);
    close(master);
    return decoded == Result::kOk ? 0 : 1;
}

// A serial device, opened and set up as posbeam opens its port.
int run_device(Monitor *m, const char *path, int baud) {
    Port port{};
    if (port_open_device(&port, path, baud) != Result::kOk ||
        port_configure(&port) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", path, port.error);
        port_close(&port);
        return 1;
    }
    const Result decoded = decode_stream(m, static_cast<int>(port.handle));
    port_close(&port);
    return decoded == Result::kOk ? 0 : 1;
}

int run_listen(Monitor *m, const char *address) {
    char host[kListenHostCapacity];
    char service[kListenServiceCapacity];
    if (split_host_port(address, host, sizeof host, service, sizeof service) != Result::kOk) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    struct addrinfo *found = nullptr;
    const int status = getaddrinfo(host[0] != '\0' ? host : nullptr, service, &hints, &found);
    if (status != 0) {
        std::fprintf(stderr, "posbeam-monitor: getaddrinfo: %s\n", gai_strerror(status));
        return 1;
    }
    int listener = -1;
    for (struct addrinfo *ai = found; ai != nullptr && listener < 0; ai = ai->ai_next) {
        listener = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listener >= 0 &&
            (bind(listener, ai->ai_addr, ai->ai_addrlen) != 0 || listen(listener, 4) != 0)) {
            close(listener);
            listener = -1;
        }
    }
    freeaddrinfo(found);
    if (listener < 0) {
        std::fprintf(stderr, "posbeam-monitor: cannot listen on %s: %s\n", address,
                     std::strerror(errno));
        return 1;
    }
    std::printf("listening on %s\n", address);
    std::fflush(stdout);
    while (!done(m)) {
        struct pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        kiss_decoder_reset(&m->decoder);
        static_cast<void>(decode_stream(m, connection));  // a failed connection was reported
        close(connection);
    }
    close(listener);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Monitor monitor{};
    kiss_decoder_reset(&monitor.decoder);
    enum { kNone, kPty, kDevice, kListen, kFile } source = kNone;
    const char *argument = nullptr;
    int baud = 9600;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--pty") == 0) {
            source = kPty;
        } else if (std::strcmp(argv[i], "--device") == 0 && has_value) {
            source = kDevice;
            argument = argv[++i];
        } else if (std::strcmp(argv[i], "--listen") == 0 && has_value) {
            source = kListen;
            argument = argv[++i];
        } else if (std::strcmp(argv[i], "--baud") == 0 && has_value) {
            baud = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--count") == 0 && has_value) {
            monitor.frames_wanted = std::atol(argv[++i]);
        } else if (argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0) {
            source = kFile;
            argument = argv[i];
        } else {
            source = kNone;
            break;
        }
    }
    switch (source) {
        case kPty:
            return run_pty(&monitor);
        case kDevice:
            return baud > 0 ? run_device(&monitor, argument, baud)
                            : (std::fputs(kUsage, stderr), 2);
        case kListen:
            return run_listen(&monitor, argument);
        case kFile: {
            const int fd = std::strcmp(argument, "-") == 0 ? 0 : open(argument, O_RDONLY);
            if (fd < 0) {
                std::fprintf(stderr, "posbeam-monitor: %s: %s\n", argument, std::strerror(errno));
                return 1;
            }
            return decode_stream(&monitor, fd) == Result::kOk ? 0 : 1;
        }
        case kNone:
            break;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
