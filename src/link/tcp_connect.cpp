// A TCP connect as a state machine on the event loop: look up, connect to
// each address in turn, set the socket up, report.
#include "link/tcp_connect.h"

#include <cstdio>

#include "common/text_writer.h"
#include "link/port_backend.h"

namespace {

// Replaces the text and `may_heal` of an earlier failure together, so both speak of the same
// address.
void fail_with_code(TcpConnect *c, const char *call, long code) {
    char reason[kPortErrorCapacity];
    describe_error_code(code, reason, sizeof reason);
    // "CALL: REASON", cut at the buffer's end if it must be.
    TextWriter w = text_writer(c->error, sizeof c->error);
    put_text(&w, call);
    put_text(&w, ": ");
    put_text(&w, reason);
    c->may_heal = port_error_may_heal(code);
}

// The end of every started connect that is not cancelled. `done` is called last, with the list
// freed and `under_way` false, and `c` is not touched after it; a tcp_connect_cancel from inside
// `done` therefore does nothing.
void finish(TcpConnect *c) {
    loop_unwatch(c->loop, &c->watch);
    loop_cancel_timer(c->loop, &c->timer);
    socket_free_addresses(c->addresses);
    c->addresses = nullptr;
    c->next = nullptr;
    c->under_way = false;
    c->done(c->context, c);
}

// The socket is connected: set it up for frames and hand it over.
void connected(TcpConnect *c) {
    const SocketHandle s = c->socket;
    // From here the socket belongs to `s` alone: it is either closed below or handed over in
    // `connected`, never both.
    c->socket = kNoSocket;
    if (socket_no_delay(s) != Result::kOk) {
        // socket_error() is read before socket_close, which could replace the value.
        fail_with_code(c, "setsockopt TCP_NODELAY", socket_error());
        socket_close(s);
    } else if (socket_keep_alive(s, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes) !=
               Result::kOk) {
        fail_with_code(c, "setsockopt SO_KEEPALIVE", socket_error());
        socket_close(s);
    } else {
        c->connected = s;
    }
    // A socket that could not be set up ends the whole connect too; addresses still left in `next`
    // are not tried.
    finish(c);
}

// Declared ahead because on_writable and on_timeout call it, while it registers both of them.
void try_next(TcpConnect *c);

// The watch goes before the socket is closed, so the loop does not wait on a closed handle. It
// also serves when there is no socket, as in a cancel during the lookup.
void drop_attempt(TcpConnect *c) {
    loop_unwatch(c->loop, &c->watch);
    loop_cancel_timer(c->loop, &c->timer);
    if (c->socket != kNoSocket) {
        socket_close(c->socket);
        c->socket = kNoSocket;
    }
}

void on_writable(EventLoop *, void *context, unsigned) {
    TcpConnect *c = static_cast<TcpConnect *>(context);
    // Writable says only that the connect has ended; whether it succeeded has to be asked.
    const int result = socket_connect_result(c->socket);
    if (result == 0) {
        loop_unwatch(c->loop, &c->watch);
        loop_cancel_timer(c->loop, &c->timer);
        connected(c);
        return;
    }
    fail_with_code(c, "connect", result);
    drop_attempt(c);
    try_next(c);
}

void on_timeout(EventLoop *, void *context) {
    TcpConnect *c = static_cast<TcpConnect *>(context);
    // The timer has fired and its id is spent, so it is forgotten before drop_attempt cancels
    // whatever `timer` holds.
    c->timer = kNoLoopId;
    std::snprintf(c->error, sizeof c->error, "connect: %s", kTcpConnectTimedOut.text);
    c->may_heal = true;
    drop_attempt(c);
    try_next(c);
}

// The next address, or the end: the reason of the last one that failed.
void try_next(TcpConnect *c) {
    while (c->next != nullptr) {
        const struct addrinfo *address = c->next;
        // Moved on before the attempt, so a later callback continues with the following address.
        // With A and B: while A is pending, `next` is B; A's time-out opens B, and if B fails too,
        // `next` is null and finish reports B's reason.
        c->next = address->ai_next;
        const SocketHandle s = socket_open(address);
        if (s == kNoSocket) {
            fail_with_code(c, "socket", socket_error());
            continue;
        }
        c->socket = s;
        // A connect may succeed at once; then neither watch nor timer is needed.
        if (socket_connect(s, address) == 0) {
            connected(c);
            return;
        }
        const int error = socket_error();
        if (!socket_connect_pending(error)) {
            fail_with_code(c, "connect", error);
            socket_close(s);
            c->socket = kNoSocket;
            continue;
        }
        c->watch = loop_watch(c->loop, s, kLoopWritable, on_writable, c);
        // The bound is per address: three addresses that stay silent take three times
        // kTcpConnectTimeoutMs.
        c->timer =
            loop_add_timer(c->loop, loop_now_ms(c->loop) + kTcpConnectTimeoutMs, on_timeout, c);
        // A negative slot means the loop did not register it. One of the two may still be
        // registered, and drop_attempt clears both.
        if (c->watch.slot < 0 || c->timer.slot < 0) {
            std::snprintf(c->error, sizeof c->error, "connect: too many waits at once");
            c->may_heal = true;
            drop_attempt(c);
            continue;
        }
        return;
    }
    finish(c);
}

void on_lookup(void *context, LookupResult *result) {
    TcpConnect *c = static_cast<TcpConnect *>(context);
    if (result->found != Result::kOk) {
        std::snprintf(c->error, sizeof c->error, "%s", result->error);
        c->may_heal = result->may_heal;
        finish(c);
        return;
    }
    // The list is now owned by `c`, until finish or tcp_connect_cancel frees it; `next` only
    // points into it.
    c->addresses = result->addresses;
    c->next = c->addresses;
    // Stands only if the list is empty, since each failed attempt overwrites it. It is not cleared
    // on success, so judge the outcome by `connected`, not by `error`.
    std::snprintf(c->error, sizeof c->error, "connect: no address");
    c->may_heal = true;
    try_next(c);
}

}  // namespace

// Needed before the first tcp_connect_start, which begins with a cancel and so reads `under_way`.
void tcp_connect_init(TcpConnect *connect) {
    *connect = TcpConnect{};
    resolver_init(&connect->resolver);
    connect->socket = kNoSocket;
    connect->connected = kNoSocket;
    connect->watch = kNoLoopId;
    connect->timer = kNoLoopId;
}

Result tcp_connect_start(TcpConnect *c, EventLoop *loop, const char *host, const char *service,
                         void (*done)(void *context, TcpConnect *connect), void *context) {
    // Starting again on a connect still under way drops the old one without calling its `done`.
    tcp_connect_cancel(c);
    c->loop = loop;
    c->done = done;
    c->context = context;
    c->connected = kNoSocket;
    c->error[0] = '\0';
    c->may_heal = true;
    if (resolver_start(&c->resolver, loop, host, service, on_lookup, c, c->error,
                       sizeof c->error) != Result::kOk) {
        return Result::kFailed;
    }
    // Set only once the resolver runs: after kFailed, `done` will not come and there is nothing to
    // cancel.
    c->under_way = true;
    return Result::kOk;
}

void tcp_connect_cancel(TcpConnect *c) {
    if (!c->under_way) {
        return;
    }
    // The lookup is given up first, then the attempt and the list. A socket already handed over in
    // `connected` is left alone.
    resolver_cancel(&c->resolver);
    drop_attempt(c);
    socket_free_addresses(c->addresses);
    c->addresses = nullptr;
    c->next = nullptr;
    c->under_way = false;
}
