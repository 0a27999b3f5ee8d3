// The monitor's line for one frame.
#include "monitor/monitor_line.h"

#include <cstdarg>
#include <cstdio>

#include "link/ax25.h"
#include "translate/translate.h"

namespace {

// Bounded text building: everything past the capacity is dropped, never
// overrunning the buffer.
struct LineWriter {
    char *out;
    std::size_t capacity;
    // Characters stored so far, without the terminating NUL, so it stays below the capacity.
    std::size_t used;
};

// Appends formatted text and cuts what does not fit. vsnprintf returns the length it wanted, not
// what it stored, so used advances by at most the room left. With capacity 10 and used 6, a text
// of 5 characters stores 3 and makes used 9, after which further calls return at once.
[[gnu::format(printf, 2, 3)]] void put(LineWriter *w, const char *format, ...) {
    // Adding 1 on the left rather than subtracting it on the right keeps a capacity of 0 from
    // wrapping round.
    if (w->used + 1 >= w->capacity) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(w->out + w->used, w->capacity - w->used, format, args);
    va_end(args);
    if (n > 0) {
        const std::size_t room = w->capacity - w->used - 1;
        w->used += static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
    }
}

// Always returns kFailed, so a caller can write the line and fail in one statement; a failed frame
// still has a line to print.
Result bad(char *out, std::size_t capacity, const char *reason) {
    std::snprintf(out, capacity, "bad frame: %s", reason);
    return Result::kFailed;
}

// One address as TNC2 text: the callsign, "-SSID" unless it is 0.
void put_address(LineWriter *w, const Ax25Address &address) {
    for (std::size_t i = 0; i < address.callsign_length; ++i) {
        const std::uint8_t c = address.callsign[i];
        // A space or a byte outside printable ASCII would blur or disturb the printed line, so
        // 0x07 comes out as the four characters \x07.
        if (c > ' ' && c < 0x7F) {
            put(w, "%c", c);
        } else {
            put(w, "\\x%02X", c);
        }
    }
    if (address.ssid != 0) {
        put(w, "-%d", address.ssid);
    }
}

}  // namespace

Result format_monitor_line(const std::uint8_t *frame, std::size_t length, char *out,
                           std::size_t capacity) {
    // Even an empty line needs one byte for its NUL, so nothing can be written here.
    if (capacity == 0) {
        return Result::kFailed;
    }
    out[0] = '\0';
    if (length > 0 && (frame[0] & 0x0F) != kKissDataCommand) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "KISS command 0x%02X is not a data frame", frame[0]);
        return bad(out, capacity, reason);
    }
    Ax25Frame decoded;
    if (ax25_decode(frame, length, &decoded) != Result::kOk) {
        return bad(out, capacity, decoded.fault);
    }
    LineWriter w = {out, capacity, 0};
    // AX.25 puts the destination first in the frame, while the text form begins with the source.
    put_address(&w, decoded.addresses[1]);  // source
    put(&w, ">");
    put_address(&w, decoded.addresses[0]);  // destination
    for (std::size_t i = 2; i < decoded.address_count; ++i) {
        put(&w, ",");
        put_address(&w, decoded.addresses[i]);
        // In a digipeater's address this bit says that the station has already repeated the frame,
        // which the star shows.
        if (decoded.addresses[i].high_bit) {
            put(&w, "*");
        }
    }
    put(&w, ":");
    Position position{};
    if (decoded.control == kAx25ControlUi && decoded.pid == kAx25PidVelmora &&
        decode_position_element(decoded.information, decoded.information_length, &position) ==
            Result::kOk) {
        put(&w, " position %.6f %.6f altitude %u", coordinate_degrees(position.latitude),
            coordinate_degrees(position.longitude), static_cast<unsigned>(position.altitude));
        return Result::kOk;
    }
    // Printed only when they differ from a Velmora UI frame's, so such a frame with an unreadable
    // position shows just its information bytes.
    if (decoded.control != kAx25ControlUi || decoded.pid != kAx25PidVelmora) {
        put(&w, " control 0x%02X pid 0x%02X", decoded.control, decoded.pid);
    }
    put(&w, " information");
    for (std::size_t i = 0; i < decoded.information_length; ++i) {
        put(&w, " %02x", decoded.information[i]);
    }
    return Result::kOk;
}

Result monitor_position(const std::uint8_t *frame, std::size_t length, MonitorPosition *out) {
    Ax25Frame decoded;
    Position position{};
    // The order of the tests matters: the length guards frame[0], and decoded is read only after
    // ax25_decode has succeeded. On failure *out is left untouched and no reason is given.
    if (length == 0 || (frame[0] & 0x0F) != kKissDataCommand ||
        ax25_decode(frame, length, &decoded) != Result::kOk || decoded.control != kAx25ControlUi ||
        decoded.pid != kAx25PidVelmora ||
        decode_position_element(decoded.information, decoded.information_length, &position) !=
            Result::kOk) {
        return Result::kFailed;
    }
    LineWriter source = {out->source, sizeof out->source, 0};
    out->source[0] = '\0';
    put_address(&source, decoded.addresses[1]);
    LineWriter destination = {out->destination, sizeof out->destination, 0};
    out->destination[0] = '\0';
    put_address(&destination, decoded.addresses[0]);
    LineWriter path = {out->path, sizeof out->path, 0};
    // With no digipeaters nothing is appended below, so the NUL has to be set here for the path to
    // be a valid string.
    out->path[0] = '\0';
    for (std::size_t i = 2; i < decoded.address_count; ++i) {
        if (i > 2) {
            put(&path, ",");
        }
        put_address(&path, decoded.addresses[i]);
        if (decoded.addresses[i].high_bit) {
            put(&path, "*");
        }
    }
    out->latitude = coordinate_degrees(position.latitude);
    out->longitude = coordinate_degrees(position.longitude);
    return Result::kOk;
}
