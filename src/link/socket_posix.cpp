// The socket calls of tcp.cpp on POSIX systems.
#if !defined(_WIN32)

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/port_backend.h"
#include "link/socket.h"

namespace {

// Turns each socket operation into one or a few system calls on a non-blocking descriptor and
// keeps no state of its own between calls. A client looks up addresses, opens a socket for one,
// starts the connect, waits for room to send and then asks how the connect ended; a listener looks
// up, opens, binds and listens, then accepts. Most failures come back as a return value with the
// cause left in errno, so socket_error has to be read before another call overwrites it. Lookups
// instead write their reason into the caller's buffer.
int fd_of(SocketHandle socket) {
    return static_cast<int>(socket);
}

// Passes the size of an int, so it serves only options whose value is an int.
Result set_option(SocketHandle socket, int level, int name, int value) {
    return setsockopt(fd_of(socket), level, name, &value, sizeof value) == 0 ? Result::kOk
                                                                             : Result::kFailed;
}

}  // namespace

Result socket_library_start(Port * /*port*/) {
    return Result::kOk;
}

void socket_library_stop() {}

int socket_error() {
    return errno;
}

bool socket_would_block(int error) {
    // POSIX allows the two codes to differ, so both are tested.
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool socket_connect_pending(int error) {
    return error == EINPROGRESS;
}

bool socket_interrupted(int error) {
    return error == EINTR;
}

SocketHandle socket_open(const struct addrinfo *address) {
    // Setting both flags in the call that makes the descriptor leaves no moment in which another
    // thread's fork and exec could inherit it.
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address->ai_protocol);
    return fd >= 0 ? fd : kNoSocket;
}

void socket_close(SocketHandle socket) {
    close(fd_of(socket));
}

int socket_connect(SocketHandle socket, const struct addrinfo *address) {
    return connect(fd_of(socket), address->ai_addr, address->ai_addrlen);
}

int socket_connect_result(SocketHandle socket) {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so the caller must keep the first answer: a second call can
    // return 0 for a connect that failed.
    if (getsockopt(fd_of(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        // A failed query is returned as an error too, so it cannot pass for a connect that
        // succeeded.
        return errno;
    }
    return error;
}

int socket_wait(SocketHandle socket, bool for_sending, int timeout_ms) {
    struct pollfd p = {fd_of(socket), static_cast<short>(for_sending ? POLLOUT : POLLIN), 0};
    const int ready = poll(&p, 1, timeout_ms);
    // poll also counts a descriptor with an error or hang-up, so 1 means the next call will not
    // block, not that it will succeed. A signal gives -1 with EINTR, and a caller that waits again
    // must work out the time left itself.
    return ready > 0 ? 1 : ready;
}

long socket_send(SocketHandle socket, const std::uint8_t *bytes, std::size_t count) {
    // May take fewer than `count` bytes; the caller sends the rest from there.
    return send(fd_of(socket), bytes, count, MSG_NOSIGNAL);
}

long socket_receive(SocketHandle socket, std::uint8_t *bytes, std::size_t capacity) {
    // A `capacity` of 0 would also return 0 and look like a closed peer.
    return recv(fd_of(socket), bytes, capacity, 0);
}

Result socket_no_delay(SocketHandle socket) {
    return set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

Result socket_keep_alive(SocketHandle socket, int idle_s, int interval_s, int probes) {
    // Stops at the first option refused, leaving the earlier ones set. With 60, 10 and 3, probes
    // go out after 60, 70 and 80 idle seconds, and the connection fails at about 90.
    if (set_option(socket, SOL_SOCKET, SO_KEEPALIVE, 1) != Result::kOk ||
        set_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, idle_s) != Result::kOk ||
        set_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, interval_s) != Result::kOk ||
        set_option(socket, IPPROTO_TCP, TCP_KEEPCNT, probes) != Result::kOk) {
        return Result::kFailed;
    }
    return Result::kOk;
}

namespace {

// getaddrinfo for a stream socket with `flags`, its failure said.
Result lookup(const char *host, const char *service, int flags, struct addrinfo **addresses,
              char *error, std::size_t capacity, bool *may_heal) {
    struct addrinfo hints = {};
    // Both IPv4 and IPv6 addresses may come back in one list.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    const int status = getaddrinfo(host, service, &hints, addresses);
    if (status == 0) {
        return Result::kOk;
    }
    *addresses = nullptr;
    if (status == EAI_SYSTEM) {
        // Saved first, since the calls below may change errno.
        const int code = errno;
        std::snprintf(error, capacity, "getaddrinfo: %s", std::strerror(code));
        *may_heal = port_error_may_heal(code);
        return Result::kFailed;
    }
    // A name not known yet (a service started before the network) may be
    // known later; one the resolver says does not exist will not.
    std::snprintf(error, capacity, "getaddrinfo: %s", gai_strerror(status));
    *may_heal = status == EAI_AGAIN;
    return Result::kFailed;
}

}  // namespace

Result socket_lookup(const char *host, const char *service, struct addrinfo **addresses,
                     char *error, std::size_t capacity, bool *may_heal) {
    return lookup(host, service, AI_NUMERICSERV, addresses, error, capacity, may_heal);
}

void socket_free_addresses(struct addrinfo *addresses) {
    // A failed lookup leaves the list null, and POSIX does not define freeaddrinfo for null.
    if (addresses != nullptr) {
        freeaddrinfo(addresses);
    }
}

Result socket_lookup_listen(const char *host, const char *service, struct addrinfo **addresses,
                            char *error, std::size_t capacity) {
    bool may_heal = false;
    // AI_PASSIVE matters only for a null `host`: it gives the wildcard address instead of
    // loopback.
    return lookup(host, service, AI_PASSIVE | AI_NUMERICSERV, addresses, error, capacity,
                  &may_heal);
}

// SO_REUSEADDR on POSIX lets a listener bind while closed connections of
// an earlier run linger; it never shares a port another program listens on.
Result socket_listen_on(SocketHandle socket, const struct addrinfo *address, const char **call) {
    // Has to come before bind to have effect; if it fails, bind still decides.
    static_cast<void>(set_option(socket, SOL_SOCKET, SO_REUSEADDR, 1));
    if (bind(fd_of(socket), address->ai_addr, address->ai_addrlen) != 0) {
        *call = "bind";
        return Result::kFailed;
    }
    if (listen(fd_of(socket), SOMAXCONN) != 0) {
        *call = "listen";
        return Result::kFailed;
    }
    return Result::kOk;
}

SocketHandle socket_accept(SocketHandle listener, struct sockaddr_storage *from,
                           socklen_t *length) {
    *length = sizeof *from;
    // On Linux an accepted socket does not take over the listener's non-blocking flag, so both
    // flags are asked for again.
    const int fd = accept4(fd_of(listener), reinterpret_cast<sockaddr *>(from), length,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd >= 0 ? fd : kNoSocket;
}

bool socket_accept_again(int error) {
    return error == ECONNABORTED || error == EINTR;
}

Result socket_local_address(SocketHandle socket, struct sockaddr_storage *address,
                            socklen_t *length) {
    *length = sizeof *address;
    return getsockname(fd_of(socket), reinterpret_cast<sockaddr *>(address), length) == 0
               ? Result::kOk
               : Result::kFailed;
}

void socket_shutdown_sending(SocketHandle socket) {
    shutdown(fd_of(socket), SHUT_WR);
}

void socket_send_buffer(SocketHandle socket, int bytes) {
    static_cast<void>(set_option(socket, SOL_SOCKET, SO_SNDBUF, bytes));
}

void socket_error_text(int error, char *text, std::size_t capacity) {
    describe_error_code(error, text, capacity);
}

#endif  // !_WIN32
