// --connect: the client of a TNC's KISS TCP port (Dire Wolf sends every
// frame it demodulates to each of its clients). The monitor only reads;
// when the TNC goes away it says so and connects again after 1, 2, 4, 8,
// 16, then every 30 s. Only an address that cannot work ends it: a name
// the resolver says does not exist, at the first try. Every wait, the
// connect's included, serves the map and ends at a stop signal.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "link/port.h"
#include "link/socket.h"
#include "monitor/monitor.h"

namespace {

constexpr int kWaitSliceMs = 200;
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kReasonCapacity = kPortErrorCapacity;

// Serves the map and keeps standard output written while it waits.
void wait_seconds(Monitor *m, int seconds) {
    const long long until = monotonic_ms() + seconds * 1000LL;
    struct pollfd polled[kHttpPollFdsMax];
    for (long long left = until - monotonic_ms(); left > 0 && !monitor_done(m);
         left = until - monotonic_ms()) {
        if (monitor_poll(m, polled, 0,
                         left < kWaitSliceMs ? static_cast<int>(left) : kWaitSliceMs) < 0) {
            return;  // poll itself failing: the wait ends, the next connect says what is wrong
        }
    }
}

// Waits for the connect under way on `fd`, serving the map meanwhile: 0
// when it connected, the error it failed with, ETIMEDOUT past the bound,
// or -1 when the run is done.
int wait_connected(Monitor *m, int fd) {
    const long long deadline = monotonic_ms() + kTcpConnectTimeoutMs;
    for (long long left = deadline - monotonic_ms(); left > 0; left = deadline - monotonic_ms()) {
        struct pollfd polled[1 + kHttpPollFdsMax];
        polled[0] = {fd, POLLOUT, 0};
        const int ready =
            monitor_poll(m, polled, 1, left < kWaitSliceMs ? static_cast<int>(left) : kWaitSliceMs);
        if (monitor_done(m)) {
            return -1;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready > 0) {
            return socket_connect_result(fd);
        }
    }
    return ETIMEDOUT;
}

// One try at the TNC: each of its addresses in turn, connected within
// kTcpConnectTimeoutMs. The socket, or -1 with the reason in `why` and in
// *may_heal whether trying again can help (a name the resolver says does
// not exist cannot).
int connect_tnc(Monitor *m, char *why, std::size_t capacity, bool *may_heal) {
    struct addrinfo *found = nullptr;
    if (socket_lookup(m->settings.host, m->settings.service, &found, why, capacity, may_heal) !=
        Result::kOk) {
        return -1;
    }
    *may_heal = true;
    std::snprintf(why, capacity, "no address");
    int fd = -1;
    for (const struct addrinfo *a = found; a != nullptr && fd < 0 && !monitor_done(m);
         a = a->ai_next) {
        const SocketHandle s = socket_open(a);
        if (s == kNoSocket) {
            std::snprintf(why, capacity, "socket: %s", std::strerror(socket_error()));
            continue;
        }
        int error = socket_connect(s, a) == 0 ? 0 : socket_error();
        if (socket_connect_pending(error)) {
            error = wait_connected(m, static_cast<int>(s));
        }
        if (error == 0 && socket_keep_alive(s, kKeepAliveIdleS, kKeepAliveIntervalS,
                                            kKeepAliveProbes) != Result::kOk) {
            std::snprintf(why, capacity, "setsockopt SO_KEEPALIVE: %s",
                          std::strerror(socket_error()));
            error = -1;
        } else if (error == ETIMEDOUT) {
            std::snprintf(why, capacity, "connect: %s", kTcpConnectTimedOut.text);
        } else if (error > 0) {
            std::snprintf(why, capacity, "connect: %s", std::strerror(error));
        }
        if (error == 0) {
            fd = static_cast<int>(s);
        } else {
            socket_close(s);
        }
    }
    socket_free_addresses(found);
    return fd;
}

// Reads the connection until the TNC goes away or the run is done; the
// reason it went into `why`.
void read_connection(Monitor *m, int fd, char *why, std::size_t capacity) {
    unsigned char chunk[kReadChunk];
    why[0] = '\0';
    kiss_decoder_reset(&m->decoder);
    while (!monitor_done(m)) {
        const int ready = monitor_wait_readable(m, fd, kWaitSliceMs);
        if (ready == 0) {
            continue;
        }
        if (ready < 0) {
            std::snprintf(why, capacity, "poll: %s", std::strerror(errno));
            break;
        }
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            std::snprintf(why, capacity, "%s", n == 0 ? "closed by the TNC" : std::strerror(errno));
            break;
        }
        monitor_take(m, &m->decoder, chunk, static_cast<std::size_t>(n), nullptr);
    }
    monitor_end_stream(m, &m->decoder, nullptr);
}

}  // namespace

Result monitor_run_connect(Monitor *m) {
    const char *address = m->settings.argument;
    char line[kTcpHostCapacity + kTcpServiceCapacity + kReasonCapacity + 64];
    char why[kReasonCapacity];
    bool ever_connected = false;
    int attempt = 0;
    while (!monitor_done(m)) {
        bool may_heal = true;
        const int fd = connect_tnc(m, why, sizeof why, &may_heal);
        if (fd < 0) {
            if (monitor_done(m)) {
                break;
            }
            if (!ever_connected && !may_heal) {
                std::fprintf(stderr, "posbeam-monitor: --connect %s: %s\n", address, why);
                return Result::kFailed;
            }
            const int delay = link_retry_delay_seconds(attempt++);
            std::snprintf(line, sizeof line, "cannot connect to %s (%s); trying again in %d s",
                          address, why, delay);
            monitor_say(m, nullptr, line);
            wait_seconds(m, delay);
            continue;
        }
        ever_connected = true;
        attempt = 0;
        std::snprintf(line, sizeof line, "connected to %s", address);
        monitor_say(m, nullptr, line);
        read_connection(m, fd, why, sizeof why);
        close(fd);
        if (monitor_done(m)) {
            break;
        }
        const int delay = link_retry_delay_seconds(attempt++);
        std::snprintf(line, sizeof line, "lost %s (%s); trying again in %d s", address, why, delay);
        monitor_say(m, nullptr, line);
        wait_seconds(m, delay);
    }
    return Result::kOk;
}
