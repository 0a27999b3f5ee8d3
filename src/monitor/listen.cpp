// --listen: KISS over TCP, up to 16 senders at once, each connection a
// watch on the monitor's loop with its idle time-out as a timer.
#include <cstdio>
#include <cstring>

#include "common/const_text.h"
#include "link/socket.h"
#include "monitor/acceptor.h"
#include "monitor/monitor.h"

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr auto kConnectionsFull =
    text_with_number<kConnectionsMax>("refused: ", " connections open already");

long long idle_ms(const Monitor *m) {
    return m->settings.idle_seconds * 1000;
}

// Ends a connection: a frame it had begun is reported as cut off.
void drop(Connection *c, const char *why) {
    Monitor *m = c->monitor;
    monitor_end_stream(m, &c->decoder, c->peer);
    char line[128];
    if (why[0] != '\0') {
        std::snprintf(line, sizeof line, monitor_text::kPeerClosedBecause, why);
    } else {
        std::snprintf(line, sizeof line, "%s", monitor_text::kPeerClosed);
    }
    monitor_say(m, c->peer, line);
    loop_unwatch(&m->loop, &c->watch);
    loop_cancel_timer(&m->loop, &c->idle);
    socket_close(c->fd);
    c->fd = kNoSocket;
}

void on_readable(EventLoop *loop, void *context, unsigned) {
    Connection *c = static_cast<Connection *>(context);
    unsigned char chunk[kReadChunk];
    const long n = socket_receive(c->fd, chunk, sizeof chunk);
    const int error = n < 0 ? socket_error() : 0;
    if (n > 0) {
        c->last_heard_ms = loop_now_ms(loop);
        monitor_take(c->monitor, &c->decoder, chunk, static_cast<std::size_t>(n), c->peer);
    } else if (n == 0) {
        drop(c, "");
    } else if (!socket_interrupted(error) && !socket_would_block(error)) {
        char why[kPortErrorCapacity];
        socket_error_text(error, why, sizeof why);
        drop(c, why);
    }
}

// Due when the connection may have been silent for --idle: it is closed
// when it has, or looked at again when it will have been.
void on_idle(EventLoop *loop, void *context) {
    Connection *c = static_cast<Connection *>(context);
    Monitor *m = c->monitor;
    c->idle = kNoLoopId;
    const long long due = c->last_heard_ms + idle_ms(m);
    if (loop_now_ms(loop) < due) {
        c->idle = loop_add_timer(loop, due, on_idle, c);
        if (c->idle.slot >= 0) {
            return;
        }
    }
    char why[64];
    std::snprintf(why, sizeof why, monitor_text::kPeerIdle, m->settings.idle_seconds);
    drop(c, why);
}

// A new sender; one past the limit is told so and closed at once.
void on_accepted(void *context, SocketHandle fd, const sockaddr *from, socklen_t length) {
    Monitor *m = static_cast<Monitor *>(context);
    char peer[kSocketAddressTextCapacity];
    socket_address_text(from, length, peer, sizeof peer);
    Connection *slot = nullptr;
    for (Connection &c : m->connections) {
        if (c.fd == kNoSocket) {
            slot = &c;
            break;
        }
    }
    if (slot == nullptr || monitor_done(m)) {
        if (slot == nullptr) {
            monitor_say(m, peer, kConnectionsFull.text);
        }
        socket_close(fd);
        return;
    }
    // A sender whose host vanished without closing is noticed, as on
    // posbeam's own TCP links.
    static_cast<void>(
        socket_keep_alive(fd, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes));
    slot->fd = fd;
    kiss_decoder_reset(&slot->decoder);
    slot->last_heard_ms = loop_now_ms(&m->loop);
    std::snprintf(slot->peer, sizeof slot->peer, "%s", peer);
    slot->watch = loop_watch(&m->loop, fd, kLoopReadable, on_readable, slot);
    slot->idle = loop_add_timer(&m->loop, slot->last_heard_ms + idle_ms(m), on_idle, slot);
    if (slot->watch.slot < 0 || slot->idle.slot < 0) {
        loop_unwatch(&m->loop, &slot->watch);
        loop_cancel_timer(&m->loop, &slot->idle);
        socket_close(fd);
        slot->fd = kNoSocket;
        monitor_say(m, peer, monitor_text::kPeerRefusedWaits);
        return;
    }
    monitor_say(m, slot->peer, monitor_text::kPeerConnected);
}

}  // namespace

Result monitor_run_listen(Monitor *m) {
    const MonitorSettings &s = m->settings;
    char where[kSocketAddressTextCapacity];
    char reason[kListenReasonCapacity];
    const SocketHandle fd =
        listen_socket(s.host, s.service, where, sizeof where, reason, sizeof reason);
    if (fd == kNoSocket) {
        monitor_complain(monitor_text::kCannotListen, s.argument, reason);
        return Result::kFailed;
    }
    char line[kSocketAddressTextCapacity + 16];
    std::snprintf(line, sizeof line, monitor_text::kListeningOn, where);
    monitor_say(m, nullptr, line);
    Acceptor acceptor{};
    Result result = acceptor_start(&acceptor, &m->loop, fd, "", on_accepted, m);
    if (result != Result::kOk) {
        monitor_complain(monitor_text::kCannotListen, s.argument, monitor_text::kTooManyWaitsAtAll);
    } else if (!monitor_done(m)) {
        result = monitor_run_loop(m);
    }
    acceptor_stop(&acceptor);
    for (Connection &c : m->connections) {
        if (c.fd != kNoSocket) {
            loop_unwatch(&m->loop, &c.watch);
            loop_cancel_timer(&m->loop, &c.idle);
            socket_close(c.fd);
            c.fd = kNoSocket;
        }
    }
    socket_close(fd);
    return result;
}
