/*
 * Plays a serial device in memory by filling a port's method table with functions that act on a
 * FakeTnc. The pointer to it travels in the port's handle: an open stores the TNC plugged in last,
 * and later calls cast it back. So plug_in_fake_tnc must come before an open, while fake_port sets
 * the handle itself. Nothing here owns the TNC, which must outlive the port.
 */
#include "fake_tnc.h"

#include <chrono>
#include <cstdio>

namespace fixtures {

namespace {

FakeTnc *plugged_in = nullptr;

FakeTnc *tnc_of(Port *port) {
    return reinterpret_cast<FakeTnc *>(port->handle);
}

long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

const PortMethods kFakeTncMethods = {
    [](Port *port) {
        FakeTnc *tnc = plugged_in;
        ++tnc->opens;
        // The count already includes this open: with open_failures at 2, opens 1 and 2 fail and
        // the third works.
        if (tnc->opens <= tnc->open_failures) {
            std::snprintf(port->error, sizeof port->error, "open: No such file or directory");
            port->may_heal = true;  // a device that is not there yet
            return Result::kFailed;
        }
        port->handle = reinterpret_cast<std::intptr_t>(tnc);
        port->is_open = true;
        return Result::kOk;
    },
    [](Port *) { return Result::kOk; },
    [](Port *port) {
        tnc_of(port)->calls += 'd';
        return Result::kOk;
    },
    [](Port *port, const std::uint8_t *bytes, std::size_t count, std::size_t *written) {
        FakeTnc *tnc = tnc_of(port);
        tnc->calls += 'w';
        *written = count < tnc->takes ? count : tnc->takes;
        tnc->written.append(reinterpret_cast<const char *>(bytes), *written);
        tnc->frame_at_ms.push_back(
            tnc->clock.utc_ms != nullptr ? tnc->clock.utc_ms(tnc->clock.context) : 0);
        // Raised after the bytes are recorded, so a handler that returns lets this write finish.
        // Later writes raise it again, since the count stays at or above the threshold.
        if (tnc->frame_at_ms.size() >= tnc->stop_after_frames) {
            std::raise(tnc->stop_signal);
        }
        if (*written < count) {
            std::snprintf(port->error, sizeof port->error, "write: byte not taken within 60 ms");
            return Result::kFailed;
        }
        return Result::kOk;
    },
    [](Port *port) -> std::size_t {
        FakeTnc *tnc = tnc_of(port);
        tnc->calls += 'q';
        // The queue empties in one step: all bytes taken so far, over every write, until
        // sent_at_ms, then 0.
        return tnc->never_sent || steady_ms() < tnc->sent_at_ms ? tnc->written.size() : 0;
    },
    [](Port *port, int timeout_ms) {
        tnc_of(port)->calls += 's';
        tnc_of(port)->last_byte_ms = timeout_ms;
        return Result::kOk;
    },
    [](Port *port) { tnc_of(port)->calls += 'x'; },
    [](Port *port) { port->is_open = false; },
    "fake drain",
};

void plug_in_fake_tnc(FakeTnc *tnc) {
    plugged_in = tnc;
}

Port fake_port(FakeTnc *tnc) {
    Port port{};
    port.methods = &kFakeTncMethods;
    port.handle = reinterpret_cast<std::intptr_t>(tnc);
    port.baud_rate = 9600;
    port.is_open = true;
    return port;
}

}  // namespace fixtures
