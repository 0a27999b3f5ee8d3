// --connect: the client of a TNC's KISS TCP port (Dire Wolf sends every
// frame it demodulates to each of its clients). The monitor only reads;
// when the TNC goes away it says so and connects again after 1, 2, 4, 8,
// 16, then every 30 s. Only an address that cannot work ends it: a name
// the resolver says does not exist, at the first try.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/process.h"
#include "link/port.h"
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
    char device[kDeviceCapacity];
    std::snprintf(device, sizeof device, "tcp:%s", address);
    char line[kDeviceCapacity + kReasonCapacity + 64];
    char why[kReasonCapacity];
    bool ever_connected = false;
    int attempt = 0;
    while (!monitor_done(m)) {
        Port port{};
        if (port_open_device(&port, device, 0) != Result::kOk) {
            port_close(&port);
            if (monitor_done(m)) {
                break;
            }
            if (!ever_connected && !port.may_heal) {
                std::fprintf(stderr, "posbeam-monitor: --connect %s: %s\n", address, port.error);
                return Result::kFailed;
            }
            const int delay = link_retry_delay_seconds(attempt++);
            std::snprintf(line, sizeof line, "cannot connect to %s (%s); trying again in %d s",
                          address, port.error, delay);
            monitor_say(m, nullptr, line);
            wait_seconds(m, delay);
            continue;
        }
        ever_connected = true;
        attempt = 0;
        std::snprintf(line, sizeof line, "connected to %s", address);
        monitor_say(m, nullptr, line);
        read_connection(m, static_cast<int>(port.handle), why, sizeof why);
        port_close(&port);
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
