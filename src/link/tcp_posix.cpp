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
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/port_backend.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

int socket_of(const Port *port) {
    return static_cast<int>(port->handle);
}

// Connects `fd` to one address within the time-out, without SIGPIPE and
// with Nagle's delay off, so each frame leaves at once.
Result connect_socket(Port *port, int fd, const struct addrinfo *ai) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return port_fail_last(port, "connect");
        }
        struct pollfd p = {fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = poll(&p, 1, kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            return port_fail(port, "connect", "timed out after 5 s");
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return port_fail_code(port, "connect", error != 0 ? error : errno);
        }
    }
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        return port_fail_last(port, "setsockopt TCP_NODELAY");
    }
#if defined(SO_NOSIGPIPE)
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    return Result::kOk;
}

Result connect_one(Port *port, const struct addrinfo *ai) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        return port_fail_last(port, "socket");
    }
    if (connect_socket(port, fd, ai) != Result::kOk) {
        close(fd);
        return Result::kFailed;
    }
    port->handle = fd;
    port->is_open = true;
    return Result::kOk;
}

Result tcp_open(Port *port) {
    char host[kTcpHostCapacity];
    char service[kTcpServiceCapacity];
    if (split_tcp_device(port, host, service) != Result::kOk) {
        return Result::kFailed;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    const int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0) {
        return port_fail(port, "getaddrinfo", gai_strerror(status));
    }
    Result connected = Result::kFailed;
    for (const struct addrinfo *ai = found; ai != nullptr && connected != Result::kOk;
         ai = ai->ai_next) {
        connected = connect_one(port, ai);
    }
    freeaddrinfo(found);
    return connected;
}

// Drops what the TNC has sent; a closed connection shows up here first.
Result tcp_discard_input(Port *port) {
    unsigned char scrap[512];
    for (;;) {
        const ssize_t n = recv(socket_of(port), scrap, sizeof scrap, MSG_DONTWAIT);
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            return port_fail(port, "recv", "connection closed by the TNC");
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Result::kOk;
        }
        if (errno != EINTR) {
            return port_fail_last(port, "recv");
        }
    }
}

// One send for the frame; what the socket does not take at once waits for
// room, at most 5 s without progress.
Result tcp_write_bytes(Port *port, const std::uint8_t *bytes, std::size_t count,
                       std::size_t *written) {
    const int fd = socket_of(port);
    *written = 0;
    while (*written < count) {
        const ssize_t n = send(fd, bytes + *written, count - *written, kSendFlags);
        if (n > 0) {
            *written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {fd, POLLOUT, 0};
            const int ready = poll(&p, 1, kSendTimeoutMs);
            if (ready == 0) {
                return port_fail(port, "send", "not taken within 5 s");
            }
            if (ready < 0 && errno != EINTR) {
                return port_fail_last(port, "poll");
            }
            continue;
        }
        return port_fail_last(port, "send");
    }
    return Result::kOk;
}

void tcp_close(Port *port) {
    close(socket_of(port));
}

}  // namespace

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

#endif  // !_WIN32
