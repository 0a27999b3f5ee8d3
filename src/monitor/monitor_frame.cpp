// Decoding a received frame, and its printed line.
#include "monitor/monitor_frame.h"

#include <cstdio>

namespace {

// Bounded text building: everything past the capacity is dropped, never
// overrunning the buffer (no frame comes near it). Characters are put one
// by one: a monitor reading a file prints a million lines a second, which
// printf-style formatting cannot keep up with.
struct TextWriter {
    char *out;
    std::size_t capacity;
    std::size_t used;
};

TextWriter writer(char *out, std::size_t capacity) {
    out[0] = '\0';
    return {out, capacity, 0};
}

void put_char(TextWriter *w, char c) {
    if (w->used + 1 < w->capacity) {
        w->out[w->used++] = c;
        w->out[w->used] = '\0';
    }
}

void put_text(TextWriter *w, const char *text) {
    for (; *text != '\0'; ++text) {
        put_char(w, *text);
    }
}

void put_unsigned(TextWriter *w, unsigned long long value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0) {
        put_char(w, digits[--n]);
    }
}

void put_hex2(TextWriter *w, std::uint8_t byte, const char *digits) {
    put_char(w, digits[byte >> 4]);
    put_char(w, digits[byte & 0x0F]);
}

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// A coordinate integer in degrees with six decimals, as "%.6f" prints the
// double units * 180 / 2^31: that double is exactly units * 45 / 2^29, so
// the digits are that fraction rounded to millionths, ties to even, worked
// out in integers. A negative value keeps its sign even when it rounds to
// zero, as printf's does.
void put_degrees(TextWriter *w, std::int32_t units) {
    constexpr std::uint64_t kDenominator = std::uint64_t{1} << 29;
    const std::uint64_t magnitude =
        units < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(units))
                  : static_cast<std::uint64_t>(units);
    const std::uint64_t scaled = magnitude * 45 * 1000000;  // below 2^63
    std::uint64_t millionths = scaled / kDenominator;
    const std::uint64_t rest = scaled % kDenominator;
    if (rest > kDenominator / 2 || (rest == kDenominator / 2 && (millionths & 1) != 0)) {
        ++millionths;
    }
    if (units < 0) {
        put_char(w, '-');
    }
    put_unsigned(w, millionths / 1000000);
    put_char(w, '.');
    put_unsigned(w, millionths % 1000000, 6);
}

// One address as TNC2 text: the callsign, with bytes that are not
// printable (or a blank) as \xNN, then "-SSID" unless it is 0.
void put_address(TextWriter *w, const Ax25Address &address) {
    for (std::size_t i = 0; i < address.callsign_length; ++i) {
        const std::uint8_t c = address.callsign[i];
        if (c > ' ' && c < 0x7F) {
            put_char(w, static_cast<char>(c));
        } else {
            put_text(w, "\\x");
            put_hex2(w, c, kUpperHex);
        }
    }
    if (address.ssid != 0) {
        put_char(w, '-');
        put_unsigned(w, static_cast<unsigned>(address.ssid));
    }
}

void put_digipeater(TextWriter *w, const Ax25Address &address) {
    put_address(w, address);
    if (address.high_bit) {
        put_char(w, '*');
    }
}

}  // namespace

Result monitor_decode_frame(const std::uint8_t *bytes, std::size_t length, MonitorFrame *frame) {
    frame->fault = nullptr;
    frame->has_position = false;
    if (length > 0 && (bytes[0] & 0x0F) != kKissDataCommand) {
        std::snprintf(frame->fault_text, sizeof frame->fault_text,
                      "KISS command 0x%02X is not a data frame", bytes[0]);
        frame->fault = frame->fault_text;
        return Result::kFailed;
    }
    Ax25Frame decoded;
    if (ax25_decode(bytes, length, &decoded) != Result::kOk) {
        frame->fault = decoded.fault;
        return Result::kFailed;
    }
    const Ax25Address &destination = decoded.addresses[0];
    const Ax25Address &source = decoded.addresses[1];
    TextWriter header = writer(frame->header, sizeof frame->header);
    put_address(&header, source);
    put_char(&header, '>');
    put_address(&header, destination);
    for (std::size_t i = 2; i < decoded.address_count; ++i) {
        put_char(&header, ',');
        put_digipeater(&header, decoded.addresses[i]);
    }
    frame->control = decoded.control;
    frame->pid = decoded.pid;
    frame->information = decoded.information;
    frame->information_length = decoded.information_length;

    Position position{};
    if (decoded.control != kAx25ControlUi || decoded.pid != kAx25PidVelmora ||
        decode_position_element(decoded.information, decoded.information_length, &position) !=
            Result::kOk) {
        return Result::kOk;
    }
    MonitorPosition &p = frame->position;
    TextWriter w = writer(p.source, sizeof p.source);
    put_address(&w, source);
    w = writer(p.destination, sizeof p.destination);
    put_address(&w, destination);
    w = writer(p.path, sizeof p.path);
    for (std::size_t i = 2; i < decoded.address_count; ++i) {
        if (i > 2) {
            put_char(&w, ',');
        }
        put_digipeater(&w, decoded.addresses[i]);
    }
    p.latitude_units = position.latitude;
    p.longitude_units = position.longitude;
    p.latitude = coordinate_degrees(position.latitude);
    p.longitude = coordinate_degrees(position.longitude);
    p.altitude = position.altitude;
    frame->has_position = true;
    return Result::kOk;
}

void format_monitor_line(const MonitorFrame &frame, char *out, std::size_t capacity) {
    TextWriter w = writer(out, capacity);
    if (frame.fault != nullptr) {
        put_text(&w, "bad frame: ");
        put_text(&w, frame.fault);
        return;
    }
    put_text(&w, frame.header);
    put_char(&w, ':');
    if (frame.has_position) {
        put_text(&w, " position ");
        put_degrees(&w, frame.position.latitude_units);
        put_char(&w, ' ');
        put_degrees(&w, frame.position.longitude_units);
        put_text(&w, " altitude ");
        put_unsigned(&w, frame.position.altitude);
        return;
    }
    if (frame.control != kAx25ControlUi || frame.pid != kAx25PidVelmora) {
        put_text(&w, " control 0x");
        put_hex2(&w, frame.control, kUpperHex);
        put_text(&w, " pid 0x");
        put_hex2(&w, frame.pid, kUpperHex);
    }
    put_text(&w, " information");
    for (std::size_t i = 0; i < frame.information_length; ++i) {
        put_char(&w, ' ');
        put_hex2(&w, frame.information[i], kLowerHex);
    }
}
