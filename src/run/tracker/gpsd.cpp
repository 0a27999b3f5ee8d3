// The gpsd client: connect, watch, read reports line by line.
#include "run/tracker/gpsd.h"

#include <cstdio>
#include <cstring>

#include "common/number.h"
#include "common/text_writer.h"
#include "link/port.h"

namespace {

// Reports as JSON, nothing else (no NMEA, no raw data).
constexpr char kWatchCommand[] = "?WATCH={\"enable\":true,\"json\":true}\n";

void tell(GpsdClient *g, GpsdEvent event) {
    g->on_event(g->context, event, g);
}

void set_error(GpsdClient *g, const char *call, const char *reason) {
    TextWriter w = text_writer(g->error, sizeof g->error);
    put_text(&w, call);
    put_text(&w, ": ");
    put_text(&w, reason);
}

void set_error_code(GpsdClient *g, const char *call, long code) {
    char reason[kPortErrorCapacity];
    describe_error_code(code, reason, sizeof reason);
    set_error(g, call, reason);
    g->may_heal = port_error_may_heal(code);
}

void drop_connection(GpsdClient *g) {
    loop_unwatch(g->loop, &g->watch);
    if (g->socket != kNoSocket) {
        socket_close(g->socket);
        g->socket = kNoSocket;
    }
}

void lose(GpsdClient *g) {
    drop_connection(g);
    tell(g, GpsdEvent::kLost);
}

// One whole line, without its line end.
void take_line(GpsdClient *g, const char *text, std::size_t length) {
    if (length > 0 && text[length - 1] == '\r') {
        --length;
    }
    if (length == 0) {
        return;
    }
    tell(g, gpsd_parse_report(text, length, &g->report) == Result::kOk ? GpsdEvent::kReport
                                                                       : GpsdEvent::kBadLine);
}

// The `count` bytes just read at line[used]: each line they end is taken;
// the rest waits for its end. A line that fills the buffer is skipped up
// to its end, said once for it.
void take_bytes(GpsdClient *g, std::size_t count) {
    const std::size_t filled = g->used + count;
    std::size_t start = 0;
    for (std::size_t i = g->used; i < filled; ++i) {
        if (g->line[i] != '\n') {
            continue;
        }
        if (g->skipping) {
            g->skipping = false;
        } else {
            take_line(g, g->line + start, i - start);
        }
        start = i + 1;
    }
    g->used = filled - start;
    if (g->skipping) {
        g->used = 0;
    } else if (g->used == sizeof g->line) {
        g->skipping = true;
        g->used = 0;
        tell(g, GpsdEvent::kLineTooLong);
    } else if (start > 0 && g->used > 0) {
        std::memmove(g->line, g->line + start, g->used);
    }
}

// One read of what gpsd has sent, at most the room left in the line
// buffer, then back to the loop: a gpsd that writes without pause never
// keeps the loop from its other watches, its timers and a stop.
void on_readable(EventLoop *, void *context, unsigned) {
    GpsdClient *g = static_cast<GpsdClient *>(context);
    for (;;) {
        const long n =
            socket_receive(g->socket, reinterpret_cast<std::uint8_t *>(g->line + g->used),
                           sizeof g->line - g->used);
        if (n > 0) {
            take_bytes(g, static_cast<std::size_t>(n));
            return;
        }
        if (n == 0) {
            set_error(g, "recv", "connection closed by gpsd");
            g->may_heal = true;
            lose(g);
            return;
        }
        const int error = socket_error();
        if (socket_would_block(error)) {
            return;
        }
        if (!socket_interrupted(error)) {
            set_error_code(g, "recv", error);
            lose(g);
            return;
        }
    }
}

void on_connected(void *context, TcpConnect *connect) {
    GpsdClient *g = static_cast<GpsdClient *>(context);
    if (connect->connected == kNoSocket) {
        std::snprintf(g->error, sizeof g->error, "%s", connect->error);
        g->may_heal = connect->may_heal;
        tell(g, GpsdEvent::kUnreachable);
        return;
    }
    g->socket = connect->connected;
    g->used = 0;
    g->skipping = false;
    // The command is short and the socket new: it goes in one send.
    const std::size_t length = sizeof kWatchCommand - 1;
    const long sent =
        socket_send(g->socket, reinterpret_cast<const std::uint8_t *>(kWatchCommand), length);
    if (sent != static_cast<long>(length)) {
        if (sent < 0) {
            set_error_code(g, "send", socket_error());
        } else {
            set_error(g, "send", "the watch command was not taken whole");
        }
        g->may_heal = true;
        drop_connection(g);
        tell(g, GpsdEvent::kUnreachable);
        return;
    }
    g->watch = loop_watch(g->loop, g->socket, kLoopReadable, on_readable, g);
    if (g->watch.slot < 0) {
        set_error(g, "watch", "too many waits at once");
        g->may_heal = true;
        drop_connection(g);
        tell(g, GpsdEvent::kUnreachable);
        return;
    }
    tell(g, GpsdEvent::kConnected);
}

}  // namespace

Result gpsd_init(GpsdClient *g, EventLoop *loop, const char *address,
                 void (*on_event)(void *context, GpsdEvent event, const GpsdClient *client),
                 void *context) {
    g->loop = loop;
    g->on_event = on_event;
    g->context = context;
    g->socket = kNoSocket;
    g->watch = kNoLoopId;
    g->used = 0;
    g->skipping = false;
    g->library_started = false;
    g->error[0] = '\0';
    tcp_connect_init(&g->connect);
    long number = 0;
    if (split_host_port(address, g->host, sizeof g->host, g->service, sizeof g->service) !=
            Result::kOk ||
        g->host[0] == '\0' ||
        parse_whole_number(g->service, kTcpPortMin, kTcpPortMax, &number) != Result::kOk) {
        set_error(g, "address", "expected HOST:PORT");
        return Result::kFailed;
    }
    // The system's sockets (Winsock) report through a port's error.
    Port scratch{};
    if (socket_library_start(&scratch) != Result::kOk) {
        std::snprintf(g->error, sizeof g->error, "%s", scratch.error);
        return Result::kFailed;
    }
    g->library_started = true;
    return Result::kOk;
}

Result gpsd_connect(GpsdClient *g) {
    gpsd_close(g);
    g->may_heal = true;
    if (tcp_connect_start(&g->connect, g->loop, g->host, g->service, on_connected, g) !=
        Result::kOk) {
        std::snprintf(g->error, sizeof g->error, "%s", g->connect.error);
        return Result::kFailed;
    }
    return Result::kOk;
}

void gpsd_close(GpsdClient *g) {
    tcp_connect_cancel(&g->connect);
    drop_connection(g);
}

void gpsd_release(GpsdClient *g) {
    gpsd_close(g);
    if (g->library_started) {
        socket_library_stop();
        g->library_started = false;
    }
}
