// KISS over TCP: a software TNC's port instead of a serial line. The same
// KISS bytes go out, one send per frame, checked until all of them were
// taken. Written once over the socket calls of socket.h; what differs
// between the systems lies in socket_posix.cpp and socket_win32.cpp.
#include "common/clock.h"
#include "common/const_text.h"
#include "common/process.h"
#include "link/port_backend.h"
#include "link/socket.h"

namespace {

constexpr int kStopSliceMs = 100;
constexpr int kSendTimeoutMs = 5000;  // without progress
constexpr auto kSendTimedOut = text_with_number<kSendTimeoutMs / 1000>("not taken within ", " s");

SocketHandle socket_of(const Port *port) {
    return static_cast<SocketHandle>(port->handle);
}

// Waits for a connect under way, in slices, so that a stop signal ends
// the wait at once (the signal ends a slice early, and one that comes just
// before a slice begins is seen when it ends): 1 connected or failed (see
// socket_connect_result), 0 timed out or stopped, -1 with socket_error().
int wait_connected(SocketHandle s) {
    const long long deadline = monotonic_ms() + kTcpConnectTimeoutMs;
    for (;;) {
        const long long left = deadline - monotonic_ms();
        if (left <= 0 || process_stop_signal() != 0) {
            return 0;
        }
        const int ready =
            socket_wait(s, true, left < kStopSliceMs ? static_cast<int>(left) : kStopSliceMs);
        if (ready != 0 && !(ready < 0 && socket_interrupted(socket_error()))) {
            return ready;
        }
    }
}

// Connects `s` to one address within the time-out, then sets it up for
// frames: no Nagle delay, keep-alive.
Result connect_socket(Port *port, SocketHandle s, const struct addrinfo *address) {
    if (socket_connect(s, address) != 0) {
        const int error = socket_error();
        if (!socket_connect_pending(error)) {
            return port_fail_code(port, "connect", error);
        }
        const int ready = wait_connected(s);
        if (ready == 0 && process_stop_signal() != 0) {
            return port_fail(port, "connect", "stopped by a signal");
        }
        if (ready == 0) {
            return port_fail_may_heal(port, "connect", kTcpConnectTimedOut.text);
        }
        if (ready < 0) {
            return port_fail_code(port, "connect", socket_error());
        }
        const int result = socket_connect_result(s);
        if (result != 0) {
            return port_fail_code(port, "connect", result);
        }
    }
    if (socket_no_delay(s) != Result::kOk) {
        return port_fail_code(port, "setsockopt TCP_NODELAY", socket_error());
    }
    if (socket_keep_alive(s, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes) !=
        Result::kOk) {
        return port_fail_code(port, "setsockopt SO_KEEPALIVE", socket_error());
    }
    return Result::kOk;
}

Result connect_one(Port *port, const struct addrinfo *address) {
    const SocketHandle s = socket_open(address);
    if (s == kNoSocket) {
        return port_fail_code(port, "socket", socket_error());
    }
    if (connect_socket(port, s, address) != Result::kOk) {
        socket_close(s);
        return Result::kFailed;
    }
    port->handle = s;
    port->is_open = true;
    return Result::kOk;
}

Result tcp_open(Port *port) {
    char host[kTcpHostCapacity];
    char service[kTcpServiceCapacity];
    if (split_tcp_device(port, host, service) != Result::kOk ||
        socket_library_start(port) != Result::kOk) {
        return Result::kFailed;
    }
    struct addrinfo *found = nullptr;
    Result connected = socket_lookup(port, host, service, &found);
    if (connected == Result::kOk) {
        connected = Result::kFailed;
        for (const struct addrinfo *a = found; a != nullptr && connected != Result::kOk;
             a = a->ai_next) {
            connected = connect_one(port, a);
        }
    }
    socket_free_addresses(found);
    if (connected != Result::kOk) {
        socket_library_stop();
    }
    return connected;
}

// Drops what the TNC has sent; a closed connection shows up here first.
Result tcp_discard_input(Port *port) {
    std::uint8_t scrap[512];
    for (;;) {
        const long n = socket_receive(socket_of(port), scrap, sizeof scrap);
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            return port_fail_may_heal(port, "recv", "connection closed by the TNC");
        }
        const int error = socket_error();
        if (socket_would_block(error)) {
            return Result::kOk;
        }
        if (!socket_interrupted(error)) {
            return port_fail_code(port, "recv", error);
        }
    }
}

// One send for the frame; what the socket does not take at once waits for
// room, at most kSendTimeoutMs without progress.
Result tcp_write_bytes(Port *port, const std::uint8_t *bytes, std::size_t count,
                       std::size_t *written) {
    const SocketHandle s = socket_of(port);
    *written = 0;
    while (*written < count) {
        const long n = socket_send(s, bytes + *written, count - *written);
        if (n > 0) {
            *written += static_cast<std::size_t>(n);
            continue;
        }
        const int error = socket_error();
        if (n < 0 && socket_interrupted(error)) {
            continue;
        }
        if (n < 0 && socket_would_block(error)) {
            // Room for the rest, within the time-out counted from the last
            // progress; a frame begun is finished, a stop signal or not.
            const long long deadline = monotonic_ms() + kSendTimeoutMs;
            int ready = 0;
            do {
                const long long left = deadline - monotonic_ms();
                ready = left > 0 ? socket_wait(s, true, static_cast<int>(left)) : 0;
            } while (ready < 0 && socket_interrupted(socket_error()));
            if (ready == 0) {
                return port_fail_may_heal(port, "send", kSendTimedOut.text);
            }
            if (ready < 0) {
                return port_fail_code(port, "poll", socket_error());
            }
            continue;
        }
        return port_fail_code(port, "send", error);
    }
    return Result::kOk;
}

void tcp_close(Port *port) {
    socket_close(socket_of(port));
    socket_library_stop();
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
