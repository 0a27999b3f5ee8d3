// KISS over TCP on Windows, with Winsock: a software TNC's port instead of a
// serial line, one send per frame, checked until all bytes were taken.
#if defined(_WIN32)

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "link/port.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;

SOCKET socket_of(const SerialLink *link) {
    return static_cast<SOCKET>(link->handle);
}

int fail_with(SerialLink *link, const char *call, int code) {
    char reason[kLinkErrorCapacity];
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, reason, sizeof reason, nullptr);
    if (n == 0) {
        std::snprintf(reason, sizeof reason, "error %d", code);
    } else {
        DWORD end = n;
        while (end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n' ||
                           reason[end - 1] == '.' || reason[end - 1] == ' ')) {
            --end;
        }
        reason[end] = '\0';
    }
    link_set_error(link, call, reason);
    return 0;
}

int fail(SerialLink *link, const char *call) {
    return fail_with(link, call, WSAGetLastError());
}

SOCKET connect_one(SerialLink *link, const ADDRINFOA *ai) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
        fail(link, "socket");
        return INVALID_SOCKET;
    }
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            fail(link, "connect");
            closesocket(s);
            return INVALID_SOCKET;
        }
        WSAPOLLFD p = {s, POLLWRNORM, 0};
        const int ready = WSAPoll(&p, 1, kConnectTimeoutMs);
        if (ready == 0) {
            link_set_error(link, "connect", "timed out after 5 s");
            closesocket(s);
            return INVALID_SOCKET;
        }
        int error = 0;
        int size = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size);
        if (ready < 0 || error != 0) {
            fail_with(link, "connect", error != 0 ? error : WSAGetLastError());
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    non_blocking = 0;
    ioctlsocket(s, FIONBIO, &non_blocking);
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    return s;
}

}  // namespace

int tcp_open(SerialLink *link) {
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        return fail_with(link, "WSAStartup", started);
    }
    char host[kTcpHostCapacity];
    char service[kTcpServiceCapacity];
    if (!split_tcp_address(link->device, host, service)) {
        link_set_error(link, "address", "expected tcp:HOST:PORT");
        return 0;
    }
    ADDRINFOA hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOA *found = nullptr;
    const int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0) {
        return fail_with(link, "getaddrinfo", status);
    }
    SOCKET s = INVALID_SOCKET;
    for (const ADDRINFOA *ai = found; ai != nullptr && s == INVALID_SOCKET; ai = ai->ai_next) {
        s = connect_one(link, ai);
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        return 0;
    }
    link->handle = static_cast<std::intptr_t>(s);
    link->is_open = true;
    return 1;
}

int tcp_discard_input(SerialLink *link) {
    char scrap[512];
    for (;;) {
        u_long pending = 0;
        if (ioctlsocket(socket_of(link), FIONREAD, &pending) != 0) {
            return fail(link, "ioctlsocket");
        }
        WSAPOLLFD p = {socket_of(link), POLLRDNORM, 0};
        if (pending == 0 && WSAPoll(&p, 1, 0) <= 0) {
            return 1;  // nothing waiting, connection still up
        }
        const int n = recv(socket_of(link), scrap, sizeof scrap, 0);
        if (n == 0) {
            link_set_error(link, "recv", "connection closed by the TNC");
            return 0;
        }
        if (n < 0) {
            return fail(link, "recv");
        }
    }
}

int tcp_write_bytes(SerialLink *link, const unsigned char *bytes, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count) {
        const int n = send(socket_of(link), reinterpret_cast<const char *>(bytes + sent),
                           static_cast<int>(count - sent), 0);
        if (n <= 0) {
            return fail(link, "send");
        }
        sent += static_cast<std::size_t>(n);
        link->bytes_written += static_cast<std::uint32_t>(n);
    }
    return 1;
}

void tcp_close(SerialLink *link) {
    closesocket(socket_of(link));
    WSACleanup();
}

#endif  // _WIN32
