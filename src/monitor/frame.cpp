// Decoding a received frame, and its printed line.
#include "monitor/frame.h"

#include <cstdio>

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
    TextWriter header = text_writer(frame->header, sizeof frame->header);
    ax25_put_header(&header, decoded);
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
    TextWriter w = text_writer(p.source, sizeof p.source);
    ax25_put_address(&w, source);
    w = text_writer(p.destination, sizeof p.destination);
    ax25_put_address(&w, destination);
    w = text_writer(p.path, sizeof p.path);
    for (std::size_t i = 2; i < decoded.address_count; ++i) {
        if (i > 2) {
            put_char(&w, ',');
        }
        ax25_put_digipeater(&w, decoded.addresses[i]);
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
    TextWriter w = text_writer(out, capacity);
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
        put_hex2(&w, frame.control, kUpperHexDigits);
        put_text(&w, " pid 0x");
        put_hex2(&w, frame.pid, kUpperHexDigits);
    }
    put_text(&w, " information");
    for (std::size_t i = 0; i < frame.information_length; ++i) {
        put_char(&w, ' ');
        put_hex2(&w, frame.information[i], kLowerHexDigits);
    }
}
