// A listening TCP socket, for --listen and --http.
#pragma once

#include <sys/socket.h>

#include <cstddef>

constexpr std::size_t kSocketAddressTextCapacity = 64;  // "[v6 address]:port"
constexpr std::size_t kListenReasonCapacity = 128;

// A socket address as "127.0.0.1:8001" or "[::1]:8001" ("?" when it has
// no such form).
void socket_address_text(const sockaddr *address, socklen_t length, char *out,
                         std::size_t capacity);

// Listens on the first address of `host` and `service` (a port number)
// that can be bound: a non-blocking socket that is not inherited, its
// bound address into `where`. -1 with the failed call and its reason in
// `reason` ("getaddrinfo: Name or service not known", "bind: Address
// already in use").
int listen_socket(const char *host, const char *service, char *where, std::size_t where_capacity,
                  char *reason, std::size_t reason_capacity);
