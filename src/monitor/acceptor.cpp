// A listening TCP socket, and its accepts on the event loop.
#include "monitor/acceptor.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/const_text.h"
#include "monitor/monitor_text.h"

namespace {

void accept_waiting(EventLoop *loop, void *context);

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
        const int fd = accept4(a->fd, reinterpret_cast<sockaddr *>(&from), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && (errno == ECONNABORTED || errno == EINTR)) {
            continue;
        }
        if (fd < 0 && errno == EAGAIN) {
            break;
        }
        if (fd < 0) {
            if (!a->failing) {
                monitor_complain(monitor_text::kAcceptFailing, a->who, std::strerror(errno),
                                 kAcceptRetryMs / 1000);
            }
            a->failing = true;
            a->timer = loop_add_timer(loop, loop_now_ms(loop) + kAcceptRetryMs, on_rested, a);
            if (a->timer.slot >= 0) {
                return;  // the socket rests
            }
            break;
        }
        if (a->failing) {
            monitor_complain(monitor_text::kAcceptWorksAgain, a->who);
            a->failing = false;
        }
        a->accepted(a->context, fd, reinterpret_cast<sockaddr *>(&from), length);
    }
    loop_change_watch(loop, a->watch, kLoopReadable);
}

}  // namespace

void socket_address_text(const sockaddr *address, socklen_t length, char *out,
                         std::size_t capacity) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        std::snprintf(out, capacity, "?");
        return;
    }
    std::snprintf(out, capacity, address->sa_family == AF_INET6 ? "[%s]:%s" : "%s:%s", host,
                  service);
}

int listen_socket(const char *host, const char *service, char *where, std::size_t where_capacity,
                  char *reason, std::size_t reason_capacity) {
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo *found = nullptr;
    const int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0) {
        std::snprintf(reason, reason_capacity, "getaddrinfo: %s",
                      status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status));
        return -1;
    }
    int fd = -1;
    const char *call = "socket";
    int error = 0;
    for (struct addrinfo *ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            call = "socket";
            error = errno;
            continue;
        }
        const int one = 1;
        static_cast<void>(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
        const bool bound = bind(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        if (!bound || listen(fd, SOMAXCONN) != 0) {
            call = bound ? "listen" : "bind";
            error = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        std::snprintf(reason, reason_capacity, "%s: %s", call, std::strerror(error));
        return -1;
    }
    struct sockaddr_storage bound;
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        std::snprintf(where, where_capacity, "?");
    } else {
        socket_address_text(reinterpret_cast<sockaddr *>(&bound), length, where, where_capacity);
    }
    return fd;
}

Result acceptor_start(Acceptor *a, EventLoop *loop, int fd, const char *who,
                      void (*accepted)(void *context, int fd, const sockaddr *from,
                                       socklen_t length),
                      void *context) {
    *a = Acceptor{loop, fd, who, accepted, context, kNoLoopId, kNoLoopId, false};
    a->watch = loop_watch(loop, fd, kLoopReadable, on_ready, a);
    return a->watch.slot >= 0 ? Result::kOk : Result::kFailed;
}

void acceptor_stop(Acceptor *a) {
    if (a->loop != nullptr) {
        loop_unwatch(a->loop, &a->watch);
        loop_cancel_timer(a->loop, &a->timer);
    }
}
