// KISS over TCP on POSIX systems: a software TNC's port instead of a serial
// line. The same KISS bytes go out, one send per frame, checked until all
// of them were taken.
#if !defined(_WIN32)

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/port.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

int fail(SerialLink *link, const char *call) {
    link_set_error(link, call, std::strerror(errno));
    return 0;
}

// Connects one address within the time-out; returns the socket or -1.
int connect_one(SerialLink *link, const struct addrinfo *ai) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        fail(link, "socket");
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            fail(link, "connect");
            close(fd);
            return -1;
        }
        struct pollfd p = {fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = poll(&p, 1, kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            link_set_error(link, "connect", "timed out after 5 s");
            close(fd);
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            if (error != 0) {
                errno = error;
            }
            fail(link, "connect");
            close(fd);
            return -1;
        }
    }
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        fail(link, "setsockopt TCP_NODELAY");
        close(fd);
        return -1;
    }
#if defined(SO_NOSIGPIPE)
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    return fd;
}

}  // namespace

int tcp_open(SerialLink *link) {
    char host[kTcpHostCapacity];
    char service[kTcpServiceCapacity];
    if (!split_tcp_address(link->device, host, service)) {
        link_set_error(link, "address", "expected tcp:HOST:PORT");
        return 0;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    const int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0) {
        link_set_error(link, "getaddrinfo", gai_strerror(status));
        return 0;
    }
    int fd = -1;
    for (const struct addrinfo *ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = connect_one(link, ai);
    }
    freeaddrinfo(found);
    if (fd < 0) {
        return 0;
    }
    link->handle = fd;
    link->is_open = true;
    return 1;
}

// Drops what the TNC has sent; a closed connection shows up here first.
int tcp_discard_input(SerialLink *link) {
    unsigned char scrap[512];
    for (;;) {
        const ssize_t n = recv(static_cast<int>(link->handle), scrap, sizeof scrap, MSG_DONTWAIT);
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            link_set_error(link, "recv", "connection closed by the TNC");
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 1;
        }
        if (errno != EINTR) {
            return fail(link, "recv");
        }
    }
}

int tcp_write_bytes(SerialLink *link, const unsigned char *bytes, std::size_t count) {
    const int fd = static_cast<int>(link->handle);
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t n = send(fd, bytes + sent, count - sent, kSendFlags);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            link->bytes_written += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            const int ready = poll(&p, 1, kSendTimeoutMs);
            if (ready == 0) {
                link_set_error(link, "send", "not taken within 5 s");
                return 0;
            }
            continue;
        }
        return fail(link, "send");
    }
    return 1;
}

void tcp_close(SerialLink *link) {
    close(static_cast<int>(link->handle));
}

#endif  // !_WIN32
