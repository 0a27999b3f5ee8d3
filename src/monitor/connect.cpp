// --connect: the client of a TNC's KISS TCP port (Dire Wolf sends every
// frame it demodulates to each of its clients), as a state machine on the
// monitor's loop: look the name up (on a thread of its own) and connect
// (tcp_connect.h), read until the TNC goes away, then wait 1, 2, 4, 8, 16,
// then every 30 s on a timer and connect again. The waits start again from
// 1 s only after a connection that stayed up kLinkSteadySeconds or carried
// a frame, so a TNC that takes each connection and drops it at once is not
// tried every second. The monitor only reads.
// Only an address that cannot work ends it: a name the resolver says does
// not exist, before the first connection. Nothing here blocks the loop,
// so the map is served and a stop is seen throughout.
#include <cstdio>

#include "link/port.h"
#include "link/socket.h"
#include "link/tcp_connect.h"
#include "monitor/monitor.h"

namespace {

constexpr std::size_t kReadChunk = 4096;

struct Client {
    Monitor *monitor;
    TcpConnect connect;
    SocketHandle fd;  // connected, or kNoSocket
    LoopId watch;
    SourceRetry retry;  // the wait before the next connect
    bool ever_connected;
    Result result;
    // What is said: the address and a reason.
    char line[kTcpHostCapacity + kTcpServiceCapacity + kPortErrorCapacity + 64];
};

void start(void *context);

// Says `format` (the address, the reason, the delay) and waits that long.
void wait_then_connect(Client *c, const char *format, const char *why) {
    if (source_retry_after(&c->retry, format, why) != Result::kOk) {
        c->result = Result::kFailed;
    }
}

void failed(Client *c, const char *why, bool may_heal) {
    if (!c->ever_connected && !may_heal) {
        monitor_complain(monitor_text::kConnectFails, c->monitor->settings.argument, why);
        c->result = Result::kFailed;
        loop_end(&c->monitor->loop);
        return;
    }
    wait_then_connect(c, monitor_text::kSourceRefused, why);
}

void lost(Client *c, const char *why) {
    Monitor *m = c->monitor;
    monitor_end_stream(m, &m->decoder, nullptr);
    loop_unwatch(&m->loop, &c->watch);
    socket_close(c->fd);
    c->fd = kNoSocket;
    if (monitor_done(m)) {
        loop_end(&m->loop);
        return;
    }
    wait_then_connect(c, monitor_text::kSourceLost, why);
}

void on_readable(EventLoop *, void *context, unsigned) {
    Client *c = static_cast<Client *>(context);
    unsigned char chunk[kReadChunk];
    const long n = socket_receive(c->fd, chunk, sizeof chunk);
    const int error = n < 0 ? socket_error() : 0;
    if (n < 0 && (socket_interrupted(error) || socket_would_block(error))) {
        return;
    }
    if (n <= 0) {
        char why[kPortErrorCapacity];
        socket_error_text(error, why, sizeof why);
        lost(c, n == 0 ? monitor_text::kClosedByTnc : why);
        return;
    }
    monitor_take(c->monitor, &c->monitor->decoder, chunk, static_cast<std::size_t>(n), nullptr);
}

void on_connect_done(void *context, TcpConnect *connect) {
    Client *c = static_cast<Client *>(context);
    Monitor *m = c->monitor;
    if (connect->connected == kNoSocket) {
        failed(c, connect->error, connect->may_heal);
        return;
    }
    c->fd = connect->connected;
    c->watch = loop_watch(&m->loop, c->fd, kLoopReadable, on_readable, c);
    if (c->watch.slot < 0) {
        socket_close(c->fd);
        c->fd = kNoSocket;
        failed(c, "connect: too many waits at once", true);
        return;
    }
    c->ever_connected = true;
    source_retry_up(&c->retry);
    kiss_decoder_reset(&m->decoder);
    std::snprintf(c->line, sizeof c->line, monitor_text::kConnectedTo, m->settings.argument);
    monitor_say(m, nullptr, c->line);
}

void start(void *context) {
    Client *c = static_cast<Client *>(context);
    Monitor *m = c->monitor;
    if (tcp_connect_start(&c->connect, &m->loop, m->settings.host, m->settings.service,
                          on_connect_done, c) != Result::kOk) {
        failed(c, c->connect.error, c->connect.may_heal);
    }
}

}  // namespace

Result monitor_run_connect(Monitor *m) {
    Client c{};
    c.monitor = m;
    c.fd = kNoSocket;
    c.watch = kNoLoopId;
    source_retry_init(&c.retry, m, start, &c);
    c.result = Result::kOk;
    tcp_connect_init(&c.connect);
    start(&c);
    Result result = c.result;
    if (result == Result::kOk && !monitor_done(m)) {
        result = monitor_run_loop(m);
    }
    tcp_connect_cancel(&c.connect);
    source_retry_cancel(&c.retry);
    if (c.fd != kNoSocket) {
        loop_unwatch(&m->loop, &c.watch);
        socket_close(c.fd);
    }
    return result == Result::kOk ? c.result : result;
}
