// A listening TCP socket, for --listen and --http, and its accepts on the
// event loop.
#pragma once

#include <cstddef>

#include "common/event_loop.h"
#include "link/socket.h"
#include "result.h"

constexpr std::size_t kSocketAddressTextCapacity = 64;  // "[v6 address]:port"
constexpr std::size_t kListenReasonCapacity = 128;

// A socket address as "127.0.0.1:8001" or "[::1]:8001" ("?" when it has
// no such form).
void socket_address_text(const sockaddr *address, socklen_t length, char *out,
                         std::size_t capacity);

// Listens on the first address of `host` and `service` (a port number)
// that can be bound: a non-blocking socket that is not inherited, its
// bound address into `where`. kNoSocket with the failed call and its reason in
// `reason` ("getaddrinfo: Name or service not known", "bind: Address
// already in use").
SocketHandle listen_socket(const char *host, const char *service, char *where,
                           std::size_t where_capacity, char *reason, std::size_t reason_capacity);

// How long a listener rests after accept itself failed (out of
// descriptors or memory) before it is tried again.
constexpr int kAcceptRetryMs = 1000;

// The accepts of one listening socket on the event loop. When the socket
// is ready, every connection waiting is accepted after the other watches
// of that round have been served, so that a slot a close frees is free for
// a connection that waits in the same round. Each comes non-blocking and
// not inherited, to `accepted`. A failure of accept itself is said once on
// standard error ("posbeam-monitor: WHO" "accept: REASON; trying again
// every 1 s", and "accept works again" when it does), and the socket is
// not watched for kAcceptRetryMs, so that the monitor does not spin.
struct Acceptor {
    EventLoop *loop;
    SocketHandle fd;
    const char *who;  // before "accept" in what is said: "" or "map: "
    void (*accepted)(void *context, SocketHandle fd, const sockaddr *from, socklen_t length);
    void *context;
    LoopId watch;
    LoopId timer;  // the accepts of a round that found the socket ready, or the rest
    bool failing;
};

// Accepts on `fd` (which stays the caller's) until acceptor_stop; kFailed
// when the loop has no room for the watch.
Result acceptor_start(Acceptor *acceptor, EventLoop *loop, SocketHandle fd, const char *who,
                      void (*accepted)(void *context, SocketHandle fd, const sockaddr *from,
                                       socklen_t length),
                      void *context);
void acceptor_stop(Acceptor *acceptor);
