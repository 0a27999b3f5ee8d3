// A listening TCP socket, and its accepts on the event loop.
#include "monitor/acceptor.h"

#include <cstdio>
#include <cstring>

#include "common/const_text.h"
#include "monitor/monitor_text.h"

namespace {

// Opens a listening socket and hands each connection it accepts to a callback, driven by the event
// loop. Readiness turns the watch off and sets a timer due at once; the timer's callback accepts
// until the socket would block, then turns the watch on again. When accept itself fails, the same
// timer field holds the rest before the next try. The loop keeps the Acceptor's address, so the
// struct must stay in place from acceptor_start to acceptor_stop.
void accept_waiting(EventLoop *loop, void *context);

// Only the watch comes back here; what waits is then accepted through on_ready. failing stays set
// until an accept succeeds, so a failure that goes on is not said again.
void on_rested(EventLoop *loop, void *context) {
    Acceptor *a = static_cast<Acceptor *>(context);
    a->timer = kNoLoopId;
    loop_change_watch(loop, a->watch, kLoopReadable);
}

// Ready: the accepts wait for the round's timers, which come after every
// watch of the round.
void on_ready(EventLoop *loop, void *context, unsigned) {
    Acceptor *a = static_cast<Acceptor *>(context);
    loop_change_watch(loop, a->watch, 0);
    a->timer = loop_add_timer(loop, loop_now_ms(loop), accept_waiting, a);
    // With no room for a timer the accepts run now, or the socket would stay unwatched.
    if (a->timer.slot < 0) {
        accept_waiting(loop, a);
    }
}

void accept_waiting(EventLoop *loop, void *context) {
    Acceptor *a = static_cast<Acceptor *>(context);
    a->timer = kNoLoopId;
    for (;;) {
        struct sockaddr_storage from;
        socklen_t length = sizeof from;
        const SocketHandle fd = socket_accept(a->fd, &from, &length);
        // Read straight after the accept, before another call can replace the error.
        const int error = fd == kNoSocket ? socket_error() : 0;
        if (fd == kNoSocket && socket_accept_again(error)) {
            continue;
        }
        if (fd == kNoSocket && socket_would_block(error)) {
            break;
        }
        if (fd == kNoSocket) {
            if (!a->failing) {
                char why[kListenReasonCapacity];
                socket_error_text(error, why, sizeof why);
                monitor_complain(monitor_text::kAcceptFailing, a->who, why, kAcceptRetryMs / 1000);
            }
            a->failing = true;
            a->timer = loop_add_timer(loop, loop_now_ms(loop) + kAcceptRetryMs, on_rested, a);
            if (a->timer.slot >= 0) {
                return;  // the socket rests
            }
            // No timer to end a rest, so the watch must come back at once.
            break;
        }
        if (a->failing) {
            monitor_complain(monitor_text::kAcceptWorksAgain, a->who);
            a->failing = false;
        }
        // Nothing here closes fd after this, so that is left to the callback; the address is on
        // this stack and lasts only for the call.
        a->accepted(a->context, fd, reinterpret_cast<sockaddr *>(&from), length);
    }
    loop_change_watch(loop, a->watch, kLoopReadable);
}

}  // namespace

void socket_address_text(const sockaddr *address, socklen_t length, char *out,
                         std::size_t capacity) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    // Both parts stay numeric, so no name lookup can hold up the loop.
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        std::snprintf(out, capacity, "?");
        return;
    }
    std::snprintf(out, capacity, address->sa_family == AF_INET6 ? "[%s]:%s" : "%s:%s", host,
                  service);
}

SocketHandle listen_socket(const char *host, const char *service, char *where,
                           std::size_t where_capacity, char *reason, std::size_t reason_capacity) {
    struct addrinfo *found = nullptr;
    if (socket_lookup_listen(host, service, &found, reason, reason_capacity) != Result::kOk) {
        return kNoSocket;
    }
    SocketHandle fd = kNoSocket;
    const char *call = "socket";
    int error = 0;
    // Stops at the first address that listens. Until then call and error are overwritten by each
    // failure, so the reason given at the end is that of the last address tried.
    for (struct addrinfo *ai = found; ai != nullptr && fd == kNoSocket; ai = ai->ai_next) {
        fd = socket_open(ai);
        if (fd == kNoSocket) {
            call = "socket";
            error = socket_error();
            continue;
        }
        if (socket_listen_on(fd, ai, &call) != Result::kOk) {
            // Taken before socket_close, which may change the last error.
            error = socket_error();
            socket_close(fd);
            fd = kNoSocket;
        }
    }
    socket_free_addresses(found);
    if (fd == kNoSocket) {
        char why[kListenReasonCapacity];
        socket_error_text(error, why, sizeof why);
        std::snprintf(reason, reason_capacity, "%s: %s", call, why);
        return kNoSocket;
    }
    struct sockaddr_storage bound;
    socklen_t length = sizeof bound;
    if (socket_local_address(fd, &bound, &length) != Result::kOk) {
        std::snprintf(where, where_capacity, "?");
    } else {
        socket_address_text(reinterpret_cast<sockaddr *>(&bound), length, where, where_capacity);
    }
    return fd;
}

Result acceptor_start(Acceptor *a, EventLoop *loop, SocketHandle fd, const char *who,
                      void (*accepted)(void *context, SocketHandle fd, const sockaddr *from,
                                       socklen_t length),
                      void *context) {
    *a = Acceptor{loop, fd, who, accepted, context, kNoLoopId, kNoLoopId, false};
    a->watch = loop_watch(loop, fd, kLoopReadable, on_ready, a);
    return a->watch.slot >= 0 ? Result::kOk : Result::kFailed;
}

// An Acceptor whose loop is null is left alone. The socket is not closed here.
void acceptor_stop(Acceptor *a) {
    if (a->loop != nullptr) {
        loop_unwatch(a->loop, &a->watch);
        loop_cancel_timer(a->loop, &a->timer);
    }
}
