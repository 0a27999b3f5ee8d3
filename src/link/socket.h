// The few socket calls that KISS over TCP needs, one file per system behind
// this header: socket_posix.cpp (BSD sockets), socket_win32.cpp (Winsock).
// What a TCP connection does with them (connect within a time-out, send
// all or say why not) is written once, in tcp.cpp.
//
// Every socket is non-blocking and is not inherited by programs started
// later; a peer that has gone fails a send instead of raising SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/const_text.h"
#include "link/port.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// How long a connect may take, in both programs.
constexpr int kTcpConnectTimeoutMs = 5000;
inline constexpr auto kTcpConnectTimedOut =
    text_with_number<kTcpConnectTimeoutMs / 1000>("timed out after ", " s");

// Keep-alive on every TCP connection of both programs: a peer whose host
// went away without closing is noticed after about a minute and a half.
constexpr int kKeepAliveIdleS = 60;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveProbes = 3;

// The system's socket library, for as long as a socket is open: WSAStartup
// and WSACleanup on Windows, nothing on POSIX.
Result socket_library_start(Port *port);
void socket_library_stop();

// The last socket error of this thread (errno, WSAGetLastError()).
int socket_error();
bool socket_would_block(int error);      // nothing to take or to give now
bool socket_connect_pending(int error);  // a non-blocking connect under way
bool socket_interrupted(int error);      // a signal arrived

// A non-blocking stream socket for `address`, or kNoSocket.
SocketHandle socket_open(const struct addrinfo *address);
void socket_close(SocketHandle socket);

// 0, or -1 with socket_error() set (socket_connect_pending for one that
// goes on in the background).
int socket_connect(SocketHandle socket, const struct addrinfo *address);

// The error a background connect ended with, 0 when it connected.
int socket_connect_result(SocketHandle socket);

// Waits up to `timeout_ms` for room to send (`for_sending`) or for
// something to read: 1 ready, 0 timed out, -1 with socket_error() set.
int socket_wait(SocketHandle socket, bool for_sending, int timeout_ms);

// What was sent or received: a count, 0 for a closed peer (receive), or -1
// with socket_error() set.
long socket_send(SocketHandle socket, const std::uint8_t *bytes, std::size_t count);
long socket_receive(SocketHandle socket, std::uint8_t *bytes, std::size_t capacity);

// Nagle's delay off, so each frame leaves at once; kFailed with
// socket_error() set.
Result socket_no_delay(SocketHandle socket);

// TCP keep-alive: after `idle_s` without traffic, a probe every
// `interval_s`; after `probes` unanswered the connection fails, so a peer
// that vanished without closing (a host that lost power) is noticed.
// Windows sends its own fixed number of probes. kFailed with
// socket_error() set.
Result socket_keep_alive(SocketHandle socket, int idle_s, int interval_s, int probes);

// Looks `host` and `service` (a port number) up for a stream connection;
// this blocks, so the programs call it on a thread of its own (resolver.h).
// kFailed with "getaddrinfo: REASON" in `error` and whether a later try may
// find it (a name not known yet) in *may_heal. socket_free_addresses
// releases the list.
Result socket_lookup(const char *host, const char *service, struct addrinfo **addresses,
                     char *error, std::size_t capacity, bool *may_heal);
void socket_free_addresses(struct addrinfo *addresses);

// What a listening program (posbeam-monitor's --listen and --http) needs
// besides: the addresses to bind (`host` nullptr for every local one), with
// the failure said as socket_lookup says it.
Result socket_lookup_listen(const char *host, const char *service, struct addrinfo **addresses,
                            char *error, std::size_t capacity);

// Binds `socket` to `address` and listens; the address is taken even while
// connections of an earlier run wait out their close on it, but never
// while another program listens there. kFailed with socket_error() set and
// the failed call ("bind", "listen") in *call.
Result socket_listen_on(SocketHandle socket, const struct addrinfo *address, const char **call);

// The next waiting connection, non-blocking and not inherited, its peer's
// address in `from`; kNoSocket with socket_error() set when none waits
// (socket_would_block) or accept failed (socket_accept_again for one to
// try again at once: a connection that went away as it came).
SocketHandle socket_accept(SocketHandle listener, struct sockaddr_storage *from, socklen_t *length);
bool socket_accept_again(int error);

// The address `socket` is bound to; kFailed with socket_error() set.
Result socket_local_address(SocketHandle socket, struct sockaddr_storage *address,
                            socklen_t *length);

// Ends what is sent (the peer reads its end), reading goes on.
void socket_shutdown_sending(SocketHandle socket);

// The system's buffer for what is sent, `bytes` at most.
void socket_send_buffer(SocketHandle socket, int bytes);

// The system's text for a socket error (strerror, FormatMessage).
void socket_error_text(int error, char *text, std::size_t capacity);
