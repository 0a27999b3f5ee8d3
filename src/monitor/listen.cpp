// --listen: KISS over TCP, up to 16 senders at once, in one poll loop.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/const_text.h"
#include "link/socket.h"
#include "monitor/listen_socket.h"
#include "monitor/monitor.h"

namespace {

constexpr int kAcceptRetryMs = 1000;
constexpr auto kAcceptFailed = text_with_number<kAcceptRetryMs / 1000>(
    "posbeam-monitor: accept: %s; trying again every ", " s\n");
constexpr auto kConnectionsFull =
    text_with_number<kConnectionsMax>("refused: ", " connections open already");
constexpr int kWaitSliceMs = 200;
constexpr std::size_t kReadChunk = 4096;

struct Listener {
    int fd;
    bool accept_failing;  // said once; tried again every kAcceptRetryMs
    long long accept_again_ms;
};

Result open_listener(Monitor *m, Listener *listener) {
    const MonitorSettings &s = m->settings;
    char where[kSocketAddressTextCapacity];
    char reason[kListenReasonCapacity];
    const int fd = listen_socket(s.host, s.service, where, sizeof where, reason, sizeof reason);
    if (fd < 0) {
        std::fprintf(stderr, "posbeam-monitor: cannot listen on %s: %s\n", s.argument, reason);
        return Result::kFailed;
    }
    char line[kSocketAddressTextCapacity + 16];
    std::snprintf(line, sizeof line, "listening on %s", where);
    monitor_say(m, nullptr, line);
    *listener = {fd, false, 0};
    return Result::kOk;
}

// Ends a connection: a frame it had begun is reported as cut off.
void drop(Monitor *m, Connection *c, const char *why) {
    monitor_end_stream(m, &c->decoder, c->peer);
    char line[128];
    std::snprintf(line, sizeof line, "closed%s%s", why[0] != '\0' ? ": " : "", why);
    monitor_say(m, c->peer, line);
    close(c->fd);
    c->fd = -1;
}

// Accepts every connection that is waiting; one past the limit is told so
// and closed at once.
void accept_waiting(Monitor *m, Listener *listener) {
    for (;;) {
        struct sockaddr_storage from;
        socklen_t length = sizeof from;
        const int fd =
            accept4(listener->fd, reinterpret_cast<sockaddr *>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                if (!listener->accept_failing) {
                    std::fprintf(stderr, kAcceptFailed.text, std::strerror(errno));
                }
                listener->accept_failing = true;
                listener->accept_again_ms = monotonic_ms() + kAcceptRetryMs;
            }
            if (errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        if (listener->accept_failing) {
            std::fprintf(stderr, "posbeam-monitor: accept works again\n");
            listener->accept_failing = false;
        }
        char peer[kSocketAddressTextCapacity];
        socket_address_text(reinterpret_cast<sockaddr *>(&from), length, peer, sizeof peer);
        Connection *slot = nullptr;
        for (Connection &c : m->connections) {
            if (c.fd < 0) {
                slot = &c;
                break;
            }
        }
        if (slot == nullptr) {
            monitor_say(m, peer, kConnectionsFull.text);
            close(fd);
            continue;
        }
        // A sender whose host vanished without closing is noticed, as on
        // posbeam's own TCP links.
        static_cast<void>(
            socket_keep_alive(fd, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes));
        slot->fd = fd;
        kiss_decoder_reset(&slot->decoder);
        slot->last_heard_ms = monotonic_ms();
        std::snprintf(slot->peer, sizeof slot->peer, "%s", peer);
        monitor_say(m, slot->peer, "connected");
    }
}

void read_from(Monitor *m, Connection *c) {
    unsigned char chunk[kReadChunk];
    const ssize_t n = read(c->fd, chunk, sizeof chunk);
    if (n > 0) {
        c->last_heard_ms = monotonic_ms();
        monitor_take(m, &c->decoder, chunk, static_cast<std::size_t>(n), c->peer);
    } else if (n == 0) {
        drop(m, c, "");
    } else if (errno != EINTR && errno != EAGAIN) {
        drop(m, c, std::strerror(errno));
    }
}

void close_idle(Monitor *m, long long idle_ms) {
    const long long now = monotonic_ms();
    for (Connection &c : m->connections) {
        if (c.fd >= 0 && !monitor_done(m) && now - c.last_heard_ms >= idle_ms) {
            char why[64];
            std::snprintf(why, sizeof why, "idle for %ld s", m->settings.idle_seconds);
            drop(m, &c, why);
        }
    }
}

}  // namespace

Result monitor_run_listen(Monitor *m) {
    Listener listener{};
    if (open_listener(m, &listener) != Result::kOk) {
        return Result::kFailed;
    }
    const long long idle_ms = m->settings.idle_seconds * 1000;
    Result result = Result::kOk;
    while (!monitor_done(m)) {
        struct pollfd polled[1 + kConnectionsMax + kHttpPollFdsMax];
        Connection *owner[1 + kConnectionsMax];
        nfds_t count = 0;
        const long long now = monotonic_ms();
        int timeout = kWaitSliceMs;
        if (now >= listener.accept_again_ms) {
            polled[count] = {listener.fd, POLLIN, 0};
            owner[count++] = nullptr;
        } else if (listener.accept_again_ms - now < timeout) {
            timeout = static_cast<int>(listener.accept_again_ms - now);
        }
        for (Connection &c : m->connections) {
            if (c.fd < 0) {
                continue;
            }
            const long long idle_left = c.last_heard_ms + idle_ms - now;
            if (idle_left < timeout) {
                timeout = idle_left > 0 ? static_cast<int>(idle_left) : 0;
            }
            polled[count] = {c.fd, POLLIN, 0};
            owner[count++] = &c;
        }
        int ready = monitor_poll(m, polled, count, timeout);
        if (ready < 0) {
            std::fprintf(stderr, "posbeam-monitor: poll: %s\n", std::strerror(errno));
            result = Result::kFailed;
            break;
        }
        // What the senders sent, and their closes, before anyone new: a
        // slot freed in this round is free for a sender waiting in it.
        bool listener_ready = false;
        for (nfds_t i = 0; ready > 0 && i < count && !monitor_done(m); ++i) {
            if (polled[i].revents == 0) {
                continue;
            }
            if (owner[i] == nullptr) {
                listener_ready = true;
            } else {
                read_from(m, owner[i]);
            }
        }
        if (listener_ready && !monitor_done(m)) {
            accept_waiting(m, &listener);
        }
        close_idle(m, idle_ms);
    }
    for (Connection &c : m->connections) {
        if (c.fd >= 0) {
            close(c.fd);
            c.fd = -1;
        }
    }
    close(listener.fd);
    return result;
}
