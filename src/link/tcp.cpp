// KISS over TCP: a software TNC's port instead of a serial line. The same
// KISS bytes go out, one send per frame, checked until all of them were
// taken; what the TNC sends is read and dropped while the program waits,
// so that its close is known before the next frame. Written once over the
// socket calls of socket.h; what differs between the systems lies in
// socket_posix.cpp and socket_win32.cpp.
#include <cstdio>

#include "common/const_text.h"
#include "common/process.h"
#include "link/port_backend.h"
#include "link/socket.h"
#include "link/tcp_connect.h"

namespace {

constexpr int kSendTimeoutMs = 5000;  // without progress
constexpr auto kSendTimedOut = text_with_number<kSendTimeoutMs / 1000>("not taken within ", " s");
constexpr std::size_t kScrapCapacity = 512;

SocketHandle socket_of(const Port *port) {
    return static_cast<SocketHandle>(port->handle);
}

// Takes what the TNC has sent (Dire Wolf sends every frame it hears to
// each client); a close or a failure is kept for the next frame to find.
void read_what_came(Port *port) {
    std::uint8_t scrap[kScrapCapacity];
    while (!port->peer_closed && port->peer_error == 0) {
        const long n = socket_receive(socket_of(port), scrap, sizeof scrap);
        if (n > 0) {
            continue;
        }
        const int error = n == 0 ? 0 : socket_error();
        if (n < 0 && socket_would_block(error)) {
            return;
        }
        if (n < 0 && socket_interrupted(error)) {
            continue;
        }
        port->peer_closed = n == 0;
        port->peer_error = error;
    }
    // Nothing more to read: the watch would only wake every wait.
    if (port->loop != nullptr) {
        loop_unwatch(port->loop, &port->watch);
    }
}

void on_readable(EventLoop *, void *context, unsigned) {
    read_what_came(static_cast<Port *>(context));
}

void on_connected(void *context, TcpConnect *) {
    loop_end(static_cast<EventLoop *>(context));
}

// Connects on the port's loop (or one of its own): a stop ends the wait
// at once, and so does the connect's own bound.
Result connect_tnc(Port *port, const char *host, const char *service) {
    EventLoop own;
    EventLoop *loop = port->loop;
    if (loop == nullptr) {
        loop_init(&own, system_clock());
        loop = &own;
    }
    TcpConnect connect;
    tcp_connect_init(&connect);
    if (tcp_connect_start(&connect, loop, host, service, on_connected, loop) != Result::kOk) {
        return port_fail(port, "connect", connect.error);
    }
    if (loop_run(loop, kNoDeadline) != LoopExit::kEnded) {
        tcp_connect_cancel(&connect);
        return port_fail(port, "connect",
                         process_stop_signal() != 0 ? "stopped by a signal" : loop->error);
    }
    if (connect.connected == kNoSocket) {
        // The connect's reason names its call: "connect: Connection refused".
        std::snprintf(port->error, sizeof port->error, "%s", connect.error);
        port->may_heal = connect.may_heal;
        return Result::kFailed;
    }
    port->handle = connect.connected;
    port->is_open = true;
    if (port->loop != nullptr) {
        port->watch = loop_watch(port->loop, port->handle, kLoopReadable, on_readable, port);
    }
    return Result::kOk;
}

Result tcp_open(Port *port) {
    char host[kTcpHostCapacity];
    char service[kTcpServiceCapacity];
    if (split_tcp_device(port, host, service) != Result::kOk ||
        socket_library_start(port) != Result::kOk) {
        return Result::kFailed;
    }
    const Result connected = connect_tnc(port, host, service);
    if (connected != Result::kOk) {
        socket_library_stop();
    }
    return connected;
}

// What the TNC sent is dropped; a connection it closed, or that failed,
// while the program waited fails the frame before any byte of it goes.
Result tcp_discard_input(Port *port) {
    read_what_came(port);
    if (port->peer_closed) {
        return port_fail_may_heal(port, "recv", "connection closed by the TNC");
    }
    if (port->peer_error != 0) {
        return port_fail_code(port, "recv", port->peer_error);
    }
    return Result::kOk;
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
            const long long deadline = port_now_ms(port) + kSendTimeoutMs;
            int ready = 0;
            do {
                const long long left = deadline - port_now_ms(port);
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
    if (port->loop != nullptr) {
        loop_unwatch(port->loop, &port->watch);
    }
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
