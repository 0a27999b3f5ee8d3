// The sources that are one stream of bytes: a serial device, a captured
// stream (a file or standard input) and the pseudo-terminal the monitor
// makes (pty_posix.cpp). Each is one watch on the monitor's loop, read
// through common/byte_stream.h or the port's own calls.
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/byte_stream.h"
#include "link/port.h"
#include "monitor/monitor.h"

namespace {

constexpr std::size_t kReadChunk = kMonitorReadMax;

// One stream read to its end.
struct Stream {
    Monitor *monitor;
    ByteStream *bytes;
    LoopId watch;
    Result result;  // kFailed after a read error, which it said
};

// The stream has ended: a frame it cut off is reported, and the run ends.
void end_stream(Stream *s) {
    monitor_end_stream(s->monitor, &s->monitor->decoder, nullptr);
    loop_end(&s->monitor->loop);
}

void on_readable(EventLoop *, void *context, unsigned) {
    Stream *s = static_cast<Stream *>(context);
    unsigned char chunk[kReadChunk];
    std::size_t got = 0;
    bool ended = false;
    char reason[kByteStreamReasonCapacity];
    if (byte_stream_read(s->bytes, chunk, sizeof chunk, &got, &ended, reason, sizeof reason) !=
        Result::kOk) {
        monitor_complain("%s", reason);
        s->result = Result::kFailed;
        loop_end(&s->monitor->loop);
        return;
    }
    if (ended) {
        end_stream(s);
        return;
    }
    if (got > 0) {
        monitor_take(s->monitor, &s->monitor->decoder, chunk, got, nullptr);
    }
}

}  // namespace

Result monitor_decode_stream(Monitor *m, ByteStream *bytes) {
    Stream s{m, bytes, kNoLoopId, Result::kOk};
    s.watch = loop_watch(&m->loop, byte_stream_handle(bytes), kLoopReadable, on_readable, &s);
    if (s.watch.slot < 0) {
        monitor_complain("%s", monitor_text::kTooManyWaitsAtAll);
        return Result::kFailed;
    }
    const Result waited = monitor_run_loop(m);
    loop_unwatch(&m->loop, &s.watch);
    return waited == Result::kOk ? s.result : Result::kFailed;
}

namespace {

// --device: a serial device, opened again with the waits of --connect when
// it goes away (a USB TNC unplugged, a software TNC's pty restarted), so
// that the station goes on hearing once it is back.
struct Device {
    Monitor *monitor;
    Port port;
    LoopId watch;
    SourceRetry retry;
    bool ever_open;  // it has been open once: a failure now is a lost device
    Result result;   // kFailed after a failure that does not heal, which it said
    char line[kDeviceCapacity + kPortErrorCapacity + 64];
};

void open_device(void *context);

void device_failed(Device *d) {
    monitor_complain(monitor_text::kFailedBecause, d->monitor->settings.argument, d->port.error);
    d->result = Result::kFailed;
    loop_end(&d->monitor->loop);
}

// Says `format` (the device, the reason, the wait) and opens it again
// after the wait.
void wait_then_open(Device *d, const char *format, const char *why) {
    if (source_retry_after(&d->retry, format, why) != Result::kOk) {
        d->result = Result::kFailed;
    }
}

void device_lost(Device *d, const char *why) {
    Monitor *m = d->monitor;
    monitor_end_stream(m, &m->decoder, nullptr);
    loop_unwatch(&m->loop, &d->watch);
    char reason[kPortErrorCapacity];
    std::snprintf(reason, sizeof reason, "%s", why);
    port_close(&d->port);
    if (monitor_done(m)) {
        loop_end(&m->loop);
        return;
    }
    wait_then_open(d, monitor_text::kSourceLost, reason);
}

void on_device_readable(EventLoop *, void *context, unsigned) {
    Device *d = static_cast<Device *>(context);
    unsigned char chunk[kReadChunk];
    std::size_t got = 0;
    if (port_read(&d->port, chunk, sizeof chunk, &got) != Result::kOk) {
        device_lost(d, d->port.error);
        return;
    }
    if (got == 0 && d->port.peer_closed) {
        device_lost(d, monitor_text::kDeviceWentAway);
        return;
    }
    monitor_take(d->monitor, &d->monitor->decoder, chunk, got, nullptr);
}

// Opens and sets up the device, and watches it. The first open that fails
// ends the run (a wrong path is said at once); later ones are tried again
// while they may heal.
void open_device(void *context) {
    Device *d = static_cast<Device *>(context);
    Monitor *m = d->monitor;
    const bool again = d->ever_open;
    if (port_open_device(&d->port, m->settings.argument, static_cast<int>(m->settings.baud)) !=
            Result::kOk ||
        port_configure(&d->port) != Result::kOk || port_start_reading(&d->port) != Result::kOk) {
        port_close(&d->port);
        if (!again || !d->port.may_heal) {
            device_failed(d);
        } else {
            wait_then_open(d, monitor_text::kSourceNotOpened, d->port.error);
        }
        return;
    }
    const LoopHandle handle = port_event_handle(&d->port);
    d->watch = handle != kNoHandle
                   ? loop_watch(&m->loop, handle, kLoopReadable, on_device_readable, d)
                   : kNoLoopId;
    if (d->watch.slot < 0) {
        monitor_complain("%s", handle == kNoHandle ? monitor_text::kCannotWatchPort
                                                   : monitor_text::kTooManyWaitsAtAll);
        d->result = Result::kFailed;
        loop_end(&m->loop);
        return;
    }
    kiss_decoder_reset(&m->decoder);
    d->ever_open = true;
    source_retry_up(&d->retry);
    if (again) {
        std::snprintf(d->line, sizeof d->line, monitor_text::kDeviceBack, m->settings.argument);
        monitor_say(m, nullptr, d->line);
    }
}

}  // namespace

// A serial device, opened and set up as posbeam opens its port, read
// through the port's own calls, and opened again when it goes away.
Result monitor_run_device(Monitor *m) {
    const auto d = std::make_unique<Device>();
    d->monitor = m;
    d->watch = kNoLoopId;
    source_retry_init(&d->retry, m, open_device, d.get());
    d->result = Result::kOk;
    open_device(d.get());
    Result result = d->result;
    if (result == Result::kOk && !monitor_done(m)) {
        result = monitor_run_loop(m);
    }
    source_retry_cancel(&d->retry);
    loop_unwatch(&m->loop, &d->watch);
    port_close(&d->port);
    return result == Result::kOk ? d->result : result;
}

Result monitor_run_file(Monitor *m) {
    const char *path = m->settings.argument;
    ByteStream bytes;
    char reason[kByteStreamReasonCapacity];
    if (byte_stream_open(&bytes, path, reason, sizeof reason) != Result::kOk) {
        monitor_complain(monitor_text::kFailedBecause, path, reason);
        return Result::kFailed;
    }
    const Result decoded = monitor_decode_stream(m, &bytes);
    byte_stream_close(&bytes);
    return decoded;
}
