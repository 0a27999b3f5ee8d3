// The socket calls of tcp.cpp on Windows, with Winsock.
#if defined(_WIN32)

#include <cstdio>

#include "link/port_backend.h"
#include "link/socket.h"

// After winsock2.h, whose types it uses (socket.h includes that).
#include <mstcpip.h>

namespace {

// The other files hold sockets as SocketHandle; each call here turns one back into Winsock's own
// type through this cast.
SOCKET socket_of(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

// WSAStartup returns its error code instead of leaving it for WSAGetLastError, so the code goes to
// port_fail_code directly. Each start that succeeds needs one socket_library_stop: tcp_open makes
// it when the connect fails, tcp_close otherwise.
Result socket_library_start(Port *port) {
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    return started == 0 ? Result::kOk : port_fail_code(port, "WSAStartup", started);
}

// Winsock counts starts and stops, and the last stop ends the sockets still open, so tcp_close
// closes its socket first.
void socket_library_stop() {
    WSACleanup();
}

// Winsock keeps this value per thread, and a later call may replace it: read it straight after the
// call that failed.
int socket_error() {
    return WSAGetLastError();
}

bool socket_would_block(int error) {
    return error == WSAEWOULDBLOCK;
}

bool socket_connect_pending(int error) {
    return error == WSAEWOULDBLOCK;  // Winsock's word for a connect under way
}

bool socket_interrupted(int error) {
    return error == WSAEINTR;
}

SocketHandle socket_open(const struct addrinfo *address) {
    // Not inheritable, so a child process cannot hold the connection open after this one has
    // closed it.
    const SOCKET s = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol,
                                nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    // Any value but zero turns non-blocking mode on. Without it, connect, send and recv could hold
    // up the whole event loop.
    u_long non_blocking = 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        // The caller asks socket_error() why it got kNoSocket, and closesocket may overwrite that
        // value, so it is kept and put back.
        const int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
}

void socket_close(SocketHandle socket) {
    closesocket(socket_of(socket));
}

// On a non-blocking socket this mostly fails at once with WSAEWOULDBLOCK; try_next takes that as
// under way, by socket_connect_pending.
int socket_connect(SocketHandle socket, const struct addrinfo *address) {
    return connect(socket_of(socket), address->ai_addr, static_cast<int>(address->ai_addrlen));
}

// SO_ERROR holds how a non-blocking connect ended, 0 for success. Reading it clears it, so ask
// once per attempt. If the query itself fails, its own error is returned as the result.
int socket_connect_result(SocketHandle socket) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(socket_of(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                   &size) != 0) {
        return WSAGetLastError();
    }
    return error;
}

int socket_wait(SocketHandle socket, bool for_sending, int timeout_ms) {
    WSAPOLLFD p = {socket_of(socket), static_cast<SHORT>(for_sending ? POLLWRNORM : POLLRDNORM), 0};
    const int ready = WSAPoll(&p, 1, timeout_ms);
    // 1 when ready, 0 after the time-out, negative on failure. An error or a hang-up on the socket
    // also counts as ready; the send or receive that follows reports it.
    return ready > 0 ? 1 : ready;
}

// Winsock raises no signal for a closed peer: no flag is needed.
long socket_send(SocketHandle socket, const std::uint8_t *bytes, std::size_t count) {
    // Fewer bytes than `count` may be taken; tcp_write_bytes goes on from the first one left.
    return send(socket_of(socket), reinterpret_cast<const char *>(bytes), static_cast<int>(count),
                0);
}

long socket_receive(SocketHandle socket, std::uint8_t *bytes, std::size_t capacity) {
    // 0 means the peer has ended its side, a negative value a failure that socket_error()
    // explains; read_what_came tells the two apart.
    return recv(socket_of(socket), reinterpret_cast<char *>(bytes), static_cast<int>(capacity), 0);
}

// With Nagle's algorithm on, a small frame could wait for the acknowledgement of earlier data.
Result socket_no_delay(SocketHandle socket) {
    const BOOL one = TRUE;
    return setsockopt(socket_of(socket), IPPROTO_TCP, TCP_NODELAY,
                      reinterpret_cast<const char *>(&one), sizeof one) == 0
               ? Result::kOk
               : Result::kFailed;
}

// The probe count is the system's own (10); idle time and interval are set.
Result socket_keep_alive(SocketHandle socket, int idle_s, int interval_s, int /*probes*/) {
    // The leading 1 turns keep-alive on. The structure counts in milliseconds: an idle_s of 60
    // becomes 60000.
    struct tcp_keepalive settings = {1, static_cast<ULONG>(idle_s) * 1000,
                                     static_cast<ULONG>(interval_s) * 1000};
    // Nothing is read from it, but WSAIoctl requires this pointer when no OVERLAPPED is passed.
    DWORD returned = 0;
    return WSAIoctl(socket_of(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
                    &returned, nullptr, nullptr) == 0
               ? Result::kOk
               : Result::kFailed;
}

namespace {

// getaddrinfo for a stream socket with `flags`, its failure said.
Result lookup(const char *host, const char *service, int flags, struct addrinfo **addresses,
              char *error, std::size_t capacity, bool *may_heal) {
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, the same address could come back once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    // On Windows the status is a Winsock error code, so describe_error_code can word it and
    // port_error_may_heal can judge it, WSATRY_AGAIN for example.
    const int status = getaddrinfo(host, service, &hints, addresses);
    if (status == 0) {
        return Result::kOk;
    }
    *addresses = nullptr;
    char reason[kPortErrorCapacity];
    describe_error_code(status, reason, sizeof reason);
    std::snprintf(error, capacity, "getaddrinfo: %s", reason);
    *may_heal = port_error_may_heal(status);
    return Result::kFailed;
}

}  // namespace

Result socket_lookup(const char *host, const char *service, struct addrinfo **addresses,
                     char *error, std::size_t capacity, bool *may_heal) {
    // AI_NUMERICSERV: the service must be a number such as "8001"; a service name fails instead of
    // being looked up.
    return lookup(host, service, AI_NUMERICSERV, addresses, error, capacity, may_heal);
}

// Null is allowed because finish and tcp_connect_cancel also come here when no lookup has
// delivered a list.
void socket_free_addresses(struct addrinfo *addresses) {
    if (addresses != nullptr) {
        freeaddrinfo(addresses);
    }
}

Result socket_lookup_listen(const char *host, const char *service, struct addrinfo **addresses,
                            char *error, std::size_t capacity) {
    // lookup writes through this pointer on failure, so it needs a target, though this caller is
    // not told the value.
    bool may_heal = false;
    // AI_PASSIVE matters only for a null host: the addresses are then the wildcard ones, which
    // accept on every interface.
    return lookup(host, service, AI_PASSIVE | AI_NUMERICSERV, addresses, error, capacity,
                  &may_heal);
}

// Winsock's SO_REUSEADDR would let another program take the port from
// under the listener; SO_EXCLUSIVEADDRUSE keeps it the listener's, and
// Windows binds again past lingering closed connections without help.
Result socket_listen_on(SocketHandle socket, const struct addrinfo *address, const char **call) {
    const BOOL one = TRUE;
    // This has to come before bind to have an effect. Its failure is ignored, and the bind is
    // tried all the same.
    static_cast<void>(setsockopt(socket_of(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                 reinterpret_cast<const char *>(&one), sizeof one));
    // On failure the socket stays open and remains the caller's to close; `*call` is written only
    // then, to name the call that failed.
    if (bind(socket_of(socket), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
        *call = "bind";
        return Result::kFailed;
    }
    if (listen(socket_of(socket), SOMAXCONN) != 0) {
        *call = "listen";
        return Result::kFailed;
    }
    return Result::kOk;
}

// An accepted socket inherits the listener's non-blocking mode; it is
// made not inheritable, as socket_open's are.
SocketHandle socket_accept(SocketHandle listener, struct sockaddr_storage *from,
                           socklen_t *length) {
    *length = sizeof *from;
    // `length` goes in as the room in `from` and comes back as the size of the address stored
    // there.
    const SOCKET s = accept(socket_of(listener), reinterpret_cast<sockaddr *>(from), length);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    // accept has no flag for this, unlike WSASocketW in socket_open, so inheritance is taken off
    // afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    return static_cast<SocketHandle>(s);
}

// These errors concern one client that reset its connection before it was accepted, or an
// interrupted call; the listener itself still works.
bool socket_accept_again(int error) {
    return error == WSAECONNRESET || error == WSAEINTR;
}

// After a bind to port 0, this is how to learn which port the system chose.
Result socket_local_address(SocketHandle socket, struct sockaddr_storage *address,
                            socklen_t *length) {
    *length = sizeof *address;
    return getsockname(socket_of(socket), reinterpret_cast<sockaddr *>(address), length) == 0
               ? Result::kOk
               : Result::kFailed;
}

// The peer reads the end of the stream after the data already queued. Receiving still works, and
// the socket still has to be closed.
void socket_shutdown_sending(SocketHandle socket) {
    shutdown(socket_of(socket), SD_SEND);
}

// Only a request: a refusal is ignored and the socket keeps the buffer it had.
void socket_send_buffer(SocketHandle socket, int bytes) {
    static_cast<void>(setsockopt(socket_of(socket), SOL_SOCKET, SO_SNDBUF,
                                 reinterpret_cast<const char *>(&bytes), sizeof bytes));
}

void socket_error_text(int error, char *text, std::size_t capacity) {
    describe_error_code(error, text, capacity);
}

#endif  // _WIN32
