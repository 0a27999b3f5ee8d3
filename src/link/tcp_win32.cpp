// KISS over TCP on Windows, with Winsock: a software TNC's port instead of a
// serial line, one send per frame, checked until all bytes were taken.
#if defined(_WIN32)

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "link/port_backend.h"

namespace {

// WSAPoll takes both limits in milliseconds. The messages below spell out "5 s" themselves, so a
// new value has to be changed there too.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;

SOCKET socket_of(const Port *port) {
    return static_cast<SOCKET>(port->handle);
}

// Winsock keeps one last error per thread, so this must run right after the failing call, before
// another Winsock call can replace it.
Result fail_wsa(Port *port, const char *call) {
    return port_fail_code(port, call, WSAGetLastError());
}

// Connects `s` to one address within the time-out, with Nagle's delay off.
Result connect_socket(Port *port, SOCKET s, const ADDRINFOA *ai) {
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        // A non-blocking connect normally returns at once with WSAEWOULDBLOCK and goes on in the
        // background; another code is a final failure.
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            return fail_wsa(port, "connect");
        }
        WSAPOLLFD p = {s, POLLWRNORM, 0};
        const int ready = WSAPoll(&p, 1, kConnectTimeoutMs);
        if (ready == 0) {
            return port_fail(port, "connect", "timed out after 5 s");
        }
        // Being ready only means that the attempt has ended, so SO_ERROR decides: 0 is connected,
        // another value is the reason it failed.
        int error = 0;
        int size = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size);
        if (ready < 0 || error != 0) {
            return port_fail_code(port, "connect", error != 0 ? error : WSAGetLastError());
        }
    }
    // The socket stays non-blocking: a send waits for room in WSAPoll, bounded.
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    return Result::kOk;
}

Result connect_one(Port *port, const ADDRINFOA *ai) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
        return fail_wsa(port, "socket");
    }
    if (connect_socket(port, s, ai) != Result::kOk) {
        closesocket(s);
        return Result::kFailed;
    }
    // The port gets the socket only once it is connected; the failing paths above have closed it
    // or never had one.
    port->handle = static_cast<std::intptr_t>(s);
    port->is_open = true;
    return Result::kOk;
}

// Every successful WSAStartup needs one WSACleanup: the failing paths below call it themselves,
// and after success tcp_close does.
Result tcp_open(Port *port) {
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        return port_fail_code(port, "WSAStartup", started);
    }
    char host[kTcpHostCapacity];
    char service[kTcpServiceCapacity];
    if (split_tcp_device(port, host, service) != Result::kOk) {
        WSACleanup();
        return Result::kFailed;
    }
    ADDRINFOA hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOA *found = nullptr;
    const int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0) {
        WSACleanup();
        return port_fail_code(port, "getaddrinfo", status);
    }
    Result connected = Result::kFailed;
    // Addresses are tried in the resolver's order until one connects. Each has its own time-out,
    // so two silent addresses can take 10 s.
    for (const ADDRINFOA *ai = found; ai != nullptr && connected != Result::kOk; ai = ai->ai_next) {
        connected = connect_one(port, ai);
    }
    freeaddrinfo(found);
    if (connected != Result::kOk) {
        WSACleanup();
    }
    return connected;
}

Result tcp_discard_input(Port *port) {
    char scrap[512];
    for (;;) {
        u_long pending = 0;
        if (ioctlsocket(socket_of(port), FIONREAD, &pending) != 0) {
            return fail_wsa(port, "ioctlsocket");
        }
        if (pending == 0) {
            // Nothing to read; a peer that has closed still shows as readable.
            WSAPOLLFD p = {socket_of(port), POLLRDNORM, 0};
            const int ready = WSAPoll(&p, 1, 0);
            if (ready < 0) {
                return fail_wsa(port, "WSAPoll");
            }
            if (ready == 0) {
                return Result::kOk;
            }
        }
        // Reached with bytes waiting, or with a socket that is readable though it reported none;
        // if the peer has closed, recv then returns 0.
        const int n = recv(socket_of(port), scrap, sizeof scrap, 0);
        if (n == 0) {
            return port_fail(port, "recv", "connection closed by the TNC");
        }
        if (n < 0) {
            return WSAGetLastError() == WSAEWOULDBLOCK ? Result::kOk : fail_wsa(port, "recv");
        }
    }
}

// One send for the frame; what the socket does not take at once waits for
// room, at most 5 s without progress.
Result tcp_write_bytes(Port *port, const std::uint8_t *bytes, std::size_t count,
                       std::size_t *written) {
    *written = 0;
    // A partial send moves *written on and the rest is offered again: of 300 bytes with 200 taken,
    // the next send starts at byte 200 with 100 left. On failure *written still says how many were
    // taken.
    while (*written < count) {
        const int n = send(socket_of(port), reinterpret_cast<const char *>(bytes + *written),
                           static_cast<int>(count - *written), 0);
        if (n > 0) {
            *written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            WSAPOLLFD p = {socket_of(port), POLLWRNORM, 0};
            // The time-out starts anew with each wait, so a slow peer that keeps taking bytes does
            // not run into it.
            const int ready = WSAPoll(&p, 1, kSendTimeoutMs);
            if (ready == 0) {
                return port_fail(port, "send", "not taken within 5 s");
            }
            if (ready < 0) {
                return fail_wsa(port, "WSAPoll");
            }
            continue;
        }
        return fail_wsa(port, "send");
    }
    return Result::kOk;
}

// The socket is closed before WSACleanup, which ends the use of Winsock that tcp_open began.
void tcp_close(Port *port) {
    closesocket(socket_of(port));
    WSACleanup();
}

}  // namespace

// The entries are matched by position, so their order must stay that of PortMethods. The extern is
// needed because a const object at namespace scope is otherwise local to its file.
extern const PortMethods kTcpPort = {
    tcp_open,
    port_nothing_to_configure,
    tcp_discard_input,
    tcp_write_bytes,
    port_nothing_queued,
    port_sent_once_written,
    port_nothing_to_discard,
    tcp_close,
    "send",
};

#endif  // _WIN32
