// A listening TCP socket.
#include "monitor/listen_socket.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void socket_address_text(const sockaddr *address, socklen_t length, char *out,
                         std::size_t capacity) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        std::snprintf(out, capacity, "?");
        return;
    }
    // IPv6 addresses contain colons themselves, so brackets set the port apart, as in [::1]:8080.
    std::snprintf(out, capacity, address->sa_family == AF_INET6 ? "[%s]:%s" : "%s:%s", host,
                  service);
}

// Returns a non-blocking socket that the caller must close, with its address in `where`, or -1
// with the failing call and its error in `reason`.
int listen_socket(const char *host, const char *service, char *where, std::size_t where_capacity,
                  char *reason, std::size_t reason_capacity) {
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE makes a null host mean the wildcard address; AI_NUMERICSERV refuses service
    // names, so the port must be a number.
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
        // Set before bind, which could otherwise refuse the port while connections of an earlier
        // run are still in TIME_WAIT.
        static_cast<void>(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
        const bool bound = bind(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        if (!bound || listen(fd, SOMAXCONN) != 0) {
            call = bound ? "listen" : "bind";
            // errno is saved before close can change it; fd then goes back to -1 so that the loop
            // tries the next address.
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
    // Asked of the socket itself, because with port 0 the system chooses the port and only the
    // bound socket knows which.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        std::snprintf(where, where_capacity, "?");
    } else {
        socket_address_text(reinterpret_cast<sockaddr *>(&bound), length, where, where_capacity);
    }
    return fd;
}
