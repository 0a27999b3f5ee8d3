// Opening a port of either kind, and sending a frame through its backend.
#include "link/port.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/number.h"
#include "common/text_writer.h"
#include "link/port_backend.h"

namespace {

constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr int kDrainPollMs = 2;

// Copies `text` into `out` when it fits; never truncates.
Result copy_text(const char *text, char *out, std::size_t capacity) {
    // The terminating zero needs a place too, so a text of exactly `capacity` characters is
    // refused, and on failure `out` is left as it was.
    const std::size_t length = std::strlen(text);
    if (length >= capacity) {
        return Result::kFailed;
    }
    std::memcpy(out, text, length + 1);
    return Result::kOk;
}

// Copies the range from `begin` up to but not including `end`, which has no terminator of its own,
// so one is added here.
Result copy_part(const char *begin, const char *end, char *out, std::size_t capacity) {
    const auto length = static_cast<std::size_t>(end - begin);
    if (length >= capacity) {
        return Result::kFailed;
    }
    std::memcpy(out, begin, length);
    out[length] = '\0';
    return Result::kOk;
}

// Gives up the frame that failed: drops what of it is still queued and says
// so after the reason.
Result abandon_frame(Port *port, const char *cut) {
    // The reason is already in port->error and is kept, as is may_heal: only a suffix is added, as
    // in "write: byte not taken within 60 ms; frame cut after 12 of 40 bytes". A suffix that does
    // not fit is truncated.
    port->methods->discard_output(port);
    const std::size_t length = std::strlen(port->error);
    std::snprintf(port->error + length, sizeof port->error - length, "; %s", cut);
    return Result::kFailed;
}

}  // namespace

void port_set_failure(Port *port, const char *call, const char *reason, bool may_heal) {
    TextWriter w = text_writer(port->error, sizeof port->error);
    put_text(&w, call);
    put_text(&w, ": ");
    put_text(&w, reason);
    port->may_heal = may_heal;
}

Result port_fail(Port *port, const char *call, const char *reason) {
    port_set_failure(port, call, reason, false);
    return Result::kFailed;
}

Result port_fail_code(Port *port, const char *call, long code) {
    char reason[kPortErrorCapacity];
    describe_error_code(code, reason, sizeof reason);
    port_set_failure(port, call, reason, port_error_may_heal(code));
    return Result::kFailed;
}

Result port_fail_may_heal(Port *port, const char *call, const char *reason) {
    port_set_failure(port, call, reason, true);
    return Result::kFailed;
}

long long port_now_ms(const Port *port) {
    return port->loop != nullptr ? loop_now_ms(port->loop) : monotonic_ms();
}

Result port_resolve_device(int number, Port *port) {
    char variable[32];
    std::snprintf(variable, sizeof variable, "POSBEAM_COM%d", number);
    const char *mapped = std::getenv(variable);
    if (mapped == nullptr || mapped[0] == '\0') {
        return serial_default_device(number, port->device, sizeof port->device);
    }
    if (copy_text(mapped, port->device, sizeof port->device) != Result::kOk) {
        // The value does not fit port->device, so the variable's name stands there as what was
        // tried.
        std::snprintf(port->device, sizeof port->device, "%s", variable);
        return port_fail(port, variable, "device name too long");
    }
    return Result::kOk;
}

// A port that is still open must be closed first: is_open is cleared here without releasing the
// handle.
Result port_open(Port *port, int number, int baud_rate) {
    port->is_open = false;
    port->error[0] = '\0';
    if (port_resolve_device(number, port) != Result::kOk) {
        return Result::kFailed;
    }
    // port_open_with copies the device name into port->device: from a copy,
    // since a copy from port->device onto itself would overlap.
    char device[kDeviceCapacity];
    std::memcpy(device, port->device, sizeof device);
    return port_open_device(port, device, baud_rate);
}

Result port_open_device(Port *port, const char *device, int baud_rate) {
    const bool is_tcp = std::strncmp(device, kTcpDevicePrefix, sizeof kTcpDevicePrefix - 1) == 0;
    return port_open_with(port, is_tcp ? &kTcpPort : &kSerialPort, device, baud_rate);
}

Result port_open_with(Port *port, const PortMethods *backend, const char *device, int baud_rate) {
    port->is_open = false;
    port->error[0] = '\0';
    port->baud_rate = baud_rate;
    port->methods = backend;
    port->watch = kNoLoopId;
    port->peer_closed = false;
    port->peer_error = 0;
    port->reader = ByteStream{-1, false, kNoHandle, nullptr};
    if (copy_text(device, port->device, sizeof port->device) != Result::kOk) {
        port->device[0] = '\0';
        return port_fail(port, "device", "name too long");
    }
    return port->methods->open(port);
}

Result port_configure(Port *port) {
    return port->methods->configure(port);
}

Result port_send_frame(Port *port, const std::uint8_t *bytes, std::size_t count) {
    // The baud rate must be above zero even for a TCP port, since the bound is computed by
    // dividing by it.
    return port_send_frame_within(port, bytes, count, drain_timeout_ms(port->baud_rate, count));
}

Result port_send_frame_within(Port *port, const std::uint8_t *bytes, std::size_t count,
                              int drain_ms) {
    if (port->methods->discard_input(port) != Result::kOk) {
        return Result::kFailed;  // nothing of the frame went out
    }
    std::size_t written = 0;
    if (port->methods->write_bytes(port, bytes, count, &written) != Result::kOk) {
        char cut[64];
        std::snprintf(cut, sizeof cut, "frame cut after %u of %u bytes",
                      static_cast<unsigned>(written), static_cast<unsigned>(count));
        return abandon_frame(port, cut);
    }
    if (port_drain(port, drain_ms) != Result::kOk) {
        return abandon_frame(port, "frame cut");
    }
    return Result::kOk;
}

Result port_drain(Port *port, int timeout_ms) {
    const long long deadline = port_now_ms(port) + timeout_ms;
    while (port->methods->queued_output(port) > 0) {
        if (port_now_ms(port) >= deadline) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "frame not sent within %d ms", timeout_ms);
            return port_fail_may_heal(port, port->methods->drain_call, reason);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kDrainPollMs));
    }
    // The last byte may still be on its way: it gets at least its own time.
    const long long left = deadline - port_now_ms(port);
    const int last_byte_ms = byte_timeout_ms(port->baud_rate);
    return port->methods->wait_sent(port,
                                    left > last_byte_ms ? static_cast<int>(left) : last_byte_ms);
}

void port_close(Port *port) {
    // A second close, or a close after a failed open, does nothing and does not touch the method
    // table.
    if (port->is_open) {
        port->methods->close(port);
        port->is_open = false;
    }
}

Result port_read(Port *port, std::uint8_t *bytes, std::size_t capacity, std::size_t *got) {
    *got = 0;
    if (port->methods->read_bytes == nullptr) {
        return port_fail(port, "read", "this port is not read");
    }
    return port->methods->read_bytes(port, bytes, capacity, got);
}

Result port_start_reading(Port *port) {
    return port->methods->start_reading != nullptr ? port->methods->start_reading(port)
                                                   : Result::kOk;
}

LoopHandle port_event_handle(const Port *port) {
    return port->methods->event_handle != nullptr ? port->methods->event_handle(port) : kNoHandle;
}

Result split_tcp_device(Port *port, char (&host)[kTcpHostCapacity],
                        char (&service)[kTcpServiceCapacity]) {
    if (split_host_port(port->device + sizeof kTcpDevicePrefix - 1, host, sizeof host, service,
                        sizeof service) != Result::kOk ||
        host[0] == '\0') {
        return port_fail(port, "address", "expected tcp:HOST:PORT");
    }
    // Decimal digits only: a service name or a number past 65535 would
    // reach some other port than the one written.
    long number = 0;
    if (parse_whole_number(service, kTcpPortMin, kTcpPortMax, &number) != Result::kOk) {
        return port_fail(port, "address", kTcpPortRange);
    }
    return Result::kOk;
}

Result port_nothing_to_configure(Port * /*port*/) {
    return Result::kOk;
}

// Zero lets port_drain skip its polling loop and go straight to wait_sent.
std::size_t port_nothing_queued(Port * /*port*/) {
    return 0;
}

Result port_sent_once_written(Port * /*port*/, int /*timeout_ms*/) {
    return Result::kOk;
}

void port_nothing_to_discard(Port * /*port*/) {}

Result split_host_port(const char *text, char *host, std::size_t host_capacity, char *service,
                       std::size_t service_capacity) {
    const char *host_begin = text;
    const char *host_end = nullptr;
    const char *colon = nullptr;
    if (*text == '[') {
        ++host_begin;
        host_end = std::strchr(host_begin, ']');
        // The bracket must be followed directly by the colon, so "[::1]" without a port fails.
        if (host_end == nullptr || host_end[1] != ':') {
            return Result::kFailed;
        }
        colon = host_end + 1;
    } else {
        // The last colon separates the port; "[::1]:8001" and "::1:8001" both give host "::1" and
        // service "8001".
        colon = std::strrchr(text, ':');
        host_end = colon;
    }
    // The null test must come first, since without a colon host_end is null as well and copy_part
    // would subtract from it.
    if (colon == nullptr || copy_part(host_begin, host_end, host, host_capacity) != Result::kOk) {
        return Result::kFailed;
    }
    // `host` has already been written when the service turns out not to fit.
    return copy_text(colon + 1, service, service_capacity);
}

int byte_timeout_ms(int baud_rate) {
    // Rounded up to whole milliseconds: 10 bits take 2 ms at 9600 baud, so the 60 ms floor wins;
    // at 300 baud they take 34 ms, giving 84 ms.
    const int line_ms = (kBitsPerByte * 1000 + baud_rate - 1) / baud_rate;
    const int base_ms = kWriteMsPerByte * 1 + kWriteMsConstant;
    return line_ms + kWriteMsConstant > base_ms ? line_ms + kWriteMsConstant : base_ms;
}

int drain_timeout_ms(int baud_rate, std::size_t frame_bytes) {
    // Widened before multiplying, so that bits * 1000 does not overflow an int. For 50 bytes at
    // 1200 baud, 500 bits take 417 ms rounded up, and the bound is 2834 ms.
    const long long bits = static_cast<long long>(frame_bytes) * kBitsPerByte;
    const long long line_ms = (bits * 1000 + baud_rate - 1) / baud_rate;
    return static_cast<int>(2 * line_ms + 2000);
}
