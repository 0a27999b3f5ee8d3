// Decoding a received frame, and its printed line.
#include "monitor/frame.h"

#include <cstdio>
#include <cstring>

#include "monitor/monitor_text.h"
#include "monitor/utf8.h"

namespace {

// Text from the air in a line: printable ASCII and whole UTF-8 characters
// as they are, every other byte as \xNN, as an address's bytes are: a
// control, a byte that is no UTF-8, the bytes of a character of layout
// (utf8.h), '"', '\\' and the bytes of `separators`.
void put_air_text(TextWriter *w, const char *text, const char *separators = "") {
    // The step differs per turn: a whole character, or a single byte where no UTF-8 sequence
    // starts.
    for (const char *c = text; *c != '\0';) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(c, &code);
        // The backslash is escaped as well, so that a \x in the output always starts an escape and
        // never stands for text that was sent. *c is not zero here, so strchr cannot match the end
        // of separators.
        const bool shown = length > 0 && !is_layout_character(code) && code != '"' &&
                           code != '\\' && std::strchr(separators, *c) == nullptr;
        if (shown) {
            for (std::size_t i = 0; i < length; ++i) {
                put_char(w, c[i]);
            }
            c += length;
            continue;
        }
        // A valid character that may not be shown is escaped in all its bytes, a stray byte alone:
        // '"' becomes \x22 and a lone 0xFF becomes \xFF.
        for (std::size_t i = 0; i < (length > 0 ? length : 1); ++i) {
            put_text(w, "\\x");
            put_hex2(w, static_cast<unsigned char>(c[i]), kUpperHexDigits);
        }
        c += length > 0 ? length : 1;
    }
}

// What TNC2 text separates a callsign and a path by: a relayed report's
// callsigns are printed with these escaped, its path with its commas.
constexpr char kCallsignSeparators[] = ">,:";
constexpr char kPathSeparators[] = ">:";

// A quote inside the text comes out as \x22, so the next bare quote is the closing one.
void put_quoted(TextWriter *w, const char *text) {
    put_char(w, '"');
    put_air_text(w, text);
    put_char(w, '"');
}

// A text of the carried line into a field of the maps', as the line prints it.
void keep(const char *text, const char *separators, char *field, std::size_t capacity) {
    TextWriter w = text_writer(field, capacity);
    put_air_text(&w, text, separators);
}

// The name each kind of report without a position is printed as.
const char *kind_name(Reason kind) {
    switch (kind) {
        case Reason::kNoInformation:
            return "empty";
        case Reason::kStatus:
            return "status";
        case Reason::kMessage:
            return "message";
        case Reason::kObject:
            return "object";
        case Reason::kItem:
            return "item";
        case Reason::kMicE:
            return "mic-e";
        case Reason::kWeather:
            return "weather";
        case Reason::kRawGps:
            return "raw-gps";
        case Reason::kTelemetry:
            return "telemetry";
        case Reason::kQuery:
            return "query";
        case Reason::kCapabilities:
            return "capabilities";
        case Reason::kUserDefined:
            return "user-defined";
        case Reason::kGridLocator:
            return "grid-locator";
        case Reason::kTestData:
            return "test-data";
        default:
            return "aprs";
    }
}

// An APRS frame: its information copied out as text, a relay unwrapped,
// the report decoded; its position, if any, under the name the maps know
// it by, with the header it came under (a relayed report's own).
void decode_aprs(const Ax25Frame &decoded, MonitorFrame *frame) {
    const std::size_t length = decoded.information_length;
    // A zero byte would end the text early in the string functions used from here on. With is_aprs
    // still false, format_monitor_line prints the bytes instead.
    if (length > kInformationCharsMax || std::memchr(decoded.information, 0, length) != nullptr) {
        return;  // no APRS text: printed in hexadecimal
    }
    frame->is_aprs = true;
    std::memcpy(frame->aprs_text, decoded.information, length);
    frame->aprs_text[length] = '\0';
    const char *information = frame->aprs_text;
    char destination[kMonitorAddressCapacity];
    // The callsign without its SSID. The report decoder needs it because Mic-E carries part of the
    // position in the destination address.
    const Ax25Address &to = decoded.addresses[0];
    std::memcpy(destination, to.callsign, to.callsign_length);
    destination[to.callsign_length] = '\0';
    frame->relayed = false;
    // '}' marks third-party traffic. If it cannot be unwrapped, information still points at the
    // outer text, which is then decoded as it stands.
    if (information[0] == '}') {
        ReportFields &c = frame->carried;
        c = ReportFields{};
        std::memcpy(c.information, information, length + 1);
        if (unwrap_relayed_report(&c, nullptr) == Result::kOk) {
            frame->relayed = true;
            information = c.information;
            // The SSID is cut off here too: T7QRST-2 gives n = 6 and T7QRST.
            const std::size_t n = std::strcspn(c.destination, "-");
            std::memcpy(destination, c.destination, n);
            destination[n] = '\0';
        }
    }
    frame->aprs_result =
        decode_aprs_report(information, destination, &frame->aprs, &frame->aprs_why);
    // is_aprs stays set on both ways out, so the line still shows the refusal or the kind of
    // report.
    if (frame->aprs_result != Result::kOk || !frame->aprs.has_position) {
        return;
    }
    MonitorPosition &p = frame->position;
    if (frame->relayed) {
        // A position of no station's is none the maps can keep.
        if (frame->carried.source[0] == '\0') {
            // Turns a report that decoded well into a refusal, which put_aprs then prints with
            // this reason.
            frame->aprs_result = Result::kFailed;
            frame->aprs_why = Refusal{};
            frame->aprs_why.reason = Reason::kSourceEmpty;
            return;
        }
        // Replaces the outer header's names that monitor_decode_frame put here. Source and sender
        // are alike until an object or item puts its own name into source.
        keep(frame->carried.source, kCallsignSeparators, p.source, sizeof p.source);
        keep(frame->carried.source, kCallsignSeparators, p.sender, sizeof p.sender);
        keep(frame->carried.destination, kCallsignSeparators, p.destination, sizeof p.destination);
        keep(frame->carried.path, kPathSeparators, p.path, sizeof p.path);
    }
    p.kind = PositionKind::kPosition;
    if (frame->aprs.type == AprsType::kObject || frame->aprs.type == AprsType::kItem) {
        p.kind =
            frame->aprs.type == AprsType::kObject ? PositionKind::kObject : PositionKind::kItem;
        // Only source takes the name; sender still tells which station reported it. The name is
        // copied unescaped, unlike the texts that go through keep.
        std::memcpy(p.source, frame->aprs.name, sizeof frame->aprs.name);
        // has_position stays false and the coordinates are not filled in, so for a killed object
        // or item only the kind and the names in position count.
        if (frame->aprs.killed) {
            frame->kills = true;
            return;
        }
    }
    const Position &at = frame->aprs.position.position;
    p.latitude_units = at.latitude;
    p.longitude_units = at.longitude;
    p.latitude = coordinate_degrees(at.latitude);
    p.longitude = coordinate_degrees(at.longitude);
    p.altitude = at.altitude;
    frame->has_position = true;
}

// A Mic-E message by its name.
const char *mic_e_message(const AprsReport &r) {
    // The number indexes the name tables unchecked, so the decoder must keep it within them for
    // standard and custom messages.
    switch (r.mic_e_message) {
        case MicEMessage::kStandard:
            return monitor_text::kMicEStandard[r.mic_e_number];
        case MicEMessage::kCustom:
            return monitor_text::kMicECustom[r.mic_e_number];
        case MicEMessage::kEmergency:
            return monitor_text::kMicEEmergency;
        case MicEMessage::kUnknown:
            break;
    }
    return monitor_text::kMicEUnknown;
}

// Takes the coordinates from the report and not from frame.position, which decode_aprs leaves
// unfilled for a killed object or item; its line still shows where it was.
void put_aprs_position(TextWriter *w, const MonitorFrame &frame) {
    const AprsReport &r = frame.aprs;
    const AprsPosition &p = r.position;
    if (r.type == AprsType::kMicE) {
        put_text(w, monitor_text::kLineMicE);
        put_text(w, mic_e_message(r));
        put_char(w, ' ');
    } else if (r.type == AprsType::kObject || r.type == AprsType::kItem) {
        put_text(w,
                 r.type == AprsType::kObject ? monitor_text::kLineObject : monitor_text::kLineItem);
        put_quoted(w, r.name);
        put_text(w, r.killed ? monitor_text::kLineKilled : " ");
    }
    put_text(w, monitor_text::kLinePosition);
    put_degrees(w, p.position.latitude);
    put_char(w, ' ');
    put_degrees(w, p.position.longitude);
    // A zero code means that the report has no symbol. Both characters come from the air, so they
    // are escaped like other text.
    if (p.symbol_code != '\0') {
        const char symbol[] = {p.symbol_table, p.symbol_code, '\0'};
        put_text(w, monitor_text::kLineSymbol);
        put_air_text(w, symbol);
    }
    if (p.has_course_speed) {
        put_text(w, monitor_text::kLineCourse);
        put_unsigned(w, static_cast<unsigned>(p.course));
        put_text(w, monitor_text::kLineSpeed);
        put_unsigned(w, static_cast<unsigned>(p.speed));
        put_text(w, monitor_text::kLineSpeedUnit);
    }
    if (p.comment[0] != '\0') {
        put_text(w, monitor_text::kLineComment);
        put_quoted(w, p.comment);
    }
}

// Prints the relayed header if there is one, then exactly one of three endings: the refusal with
// the raw text, the position, or the kind with its text. The refusal has to be tested first, since
// the report's other fields count only after a good decode.
void put_aprs(TextWriter *w, const MonitorFrame &frame) {
    put_char(w, ' ');
    if (frame.relayed) {
        put_text(w, monitor_text::kLineRelayed);
        put_air_text(w, frame.carried.source, kCallsignSeparators);
        put_char(w, '>');
        put_air_text(w, frame.carried.destination, kCallsignSeparators);
        if (frame.carried.path[0] != '\0') {
            put_char(w, ',');
            put_air_text(w, frame.carried.path, kPathSeparators);
        }
        put_text(w, ": ");
    }
    if (frame.aprs_result != Result::kOk) {
        char reason[kRefusalTextCapacity];
        TextWriter r = text_writer(reason, sizeof reason);
        put_refusal(&r, frame.aprs_why);
        put_text(w, monitor_text::kLineBadPosition);
        put_text(w, reason);
        put_text(w, monitor_text::kLineBadPositionEnd);
        // The text that was really decoded: the inner report of a relay, otherwise the frame's
        // whole information.
        put_quoted(w, frame.relayed ? frame.carried.information : frame.aprs_text);
        return;
    }
    // This is the report's flag, not the frame's: the frame's is false for a killed object or
    // item, which belongs on this branch.
    if (frame.aprs.has_position) {
        put_aprs_position(w, frame);
        return;
    }
    put_text(w, kind_name(frame.aprs.kind));
    put_char(w, ' ');
    put_quoted(w, frame.aprs.text);
}

}  // namespace

// The item case leaves the switch for the last return, so that every path gives a name.
const char *position_kind_name(PositionKind kind) {
    switch (kind) {
        case PositionKind::kElement:
            return "element";
        case PositionKind::kPosition:
            return "position";
        case PositionKind::kObject:
            return "object";
        case PositionKind::kItem:
            break;
    }
    return "item";
}

// Fills the frame in steps: the flags, the header and addresses, then the position if there is
// one. kFailed means that the frame itself could not be read, and then only fault and the flags
// count. An APRS report that is refused, or information that is no position element, still gives
// kOk. The flags are reset first because a MonitorFrame may be used again.
Result monitor_decode_frame(const std::uint8_t *bytes, std::size_t length, MonitorFrame *frame) {
    frame->fault = nullptr;
    frame->has_position = false;
    frame->is_aprs = false;
    frame->relayed = false;
    frame->kills = false;
    // In KISS the low four bits are the command and the high four the port: 0x10 is data on port 1
    // and passes, 0x11 is refused. An empty frame has no such byte and is left for ax25_decode to
    // judge.
    if (length > 0 && (bytes[0] & 0x0F) != kKissDataCommand) {
        std::snprintf(frame->fault_text, sizeof frame->fault_text,
                      "KISS command 0x%02X is not a data frame", bytes[0]);
        // fault now points into this same struct, so a copy of the frame would still point at the
        // original's text.
        frame->fault = frame->fault_text;
        return Result::kFailed;
    }
    Ax25Frame decoded;
    if (ax25_decode(bytes, length, &decoded) != Result::kOk) {
        frame->fault = decoded.fault;
        return Result::kFailed;
    }
    // AX.25 puts the destination first, then the source, then any digipeaters.
    const Ax25Address &destination = decoded.addresses[0];
    const Ax25Address &source = decoded.addresses[1];
    TextWriter header = text_writer(frame->header, sizeof frame->header);
    ax25_put_header(&header, decoded);
    frame->control = decoded.control;
    frame->pid = decoded.pid;
    // Only the pointer is kept, not the bytes, so they must last until the line has been
    // formatted.
    frame->information = decoded.information;
    frame->information_length = decoded.information_length;

    MonitorPosition &p = frame->position;
    // The kind and names for a position element; decode_aprs replaces what differs for a report, a
    // relay or an object.
    p.kind = PositionKind::kElement;
    TextWriter w = text_writer(p.source, sizeof p.source);
    ax25_put_address(&w, source);
    w = text_writer(p.sender, sizeof p.sender);
    ax25_put_address(&w, source);
    w = text_writer(p.destination, sizeof p.destination);
    ax25_put_address(&w, destination);
    w = text_writer(p.path, sizeof p.path);
    // Digipeaters start at index 2, with a comma before all but the first: four addresses give two
    // names and one comma. With only two addresses the path is empty.
    for (std::size_t i = 2; i < decoded.address_count; ++i) {
        if (i > 2) {
            put_char(&w, ',');
        }
        ax25_put_digipeater(&w, decoded.addresses[i]);
    }
    if (decoded.control == kAx25ControlUi && decoded.pid == kAx25PidNoLayer3) {
        // The result is kOk whatever the report holds; aprs_result tells whether it was good.
        decode_aprs(decoded, frame);
        return Result::kOk;
    }
    Position position{};
    // The order matters: the information is tried as a position element only once control and PID
    // have matched. Anything else leaves has_position false and is printed in hexadecimal.
    if (decoded.control != kAx25ControlUi || decoded.pid != kAx25PidVelmora ||
        decode_position_element(decoded.information, decoded.information_length, &position) !=
            Result::kOk) {
        return Result::kOk;
    }
    p.latitude_units = position.latitude;
    p.longitude_units = position.longitude;
    p.latitude = coordinate_degrees(position.latitude);
    p.longitude = coordinate_degrees(position.longitude);
    p.altitude = position.altitude;
    frame->has_position = true;
    return Result::kOk;
}

// Expects a frame that monitor_decode_frame has filled, and picks the first form that fits: fault,
// APRS, position element, raw bytes.
void format_monitor_line(const MonitorFrame &frame, char *out, std::size_t capacity) {
    TextWriter w = text_writer(out, capacity);
    // Must come first, as the header is not filled in when decoding failed.
    if (frame.fault != nullptr) {
        put_text(&w, monitor_text::kBadFrame);
        put_text(&w, frame.fault);
        return;
    }
    put_text(&w, frame.header);
    put_char(&w, ':');
    // Comes before the has_position test, because an APRS frame can have a position too but is
    // printed with its symbol, course and comment.
    if (frame.is_aprs) {
        put_aprs(&w, frame);
        return;
    }
    if (frame.has_position) {
        put_char(&w, ' ');
        put_text(&w, monitor_text::kLinePosition);
        put_degrees(&w, frame.position.latitude_units);
        put_char(&w, ' ');
        put_degrees(&w, frame.position.longitude_units);
        put_text(&w, monitor_text::kLineAltitude);
        put_unsigned(&w, frame.position.altitude);
        return;
    }
    // Control and PID are left out when they are those of a position element, so a line with bare
    // bytes and neither value is an element that did not decode.
    if (frame.control != kAx25ControlUi || frame.pid != kAx25PidVelmora) {
        put_text(&w, monitor_text::kLineControl);
        put_hex2(&w, frame.control, kUpperHexDigits);
        put_text(&w, monitor_text::kLinePid);
        put_hex2(&w, frame.pid, kUpperHexDigits);
    }
    put_text(&w, monitor_text::kLineInformation);
    for (std::size_t i = 0; i < frame.information_length; ++i) {
        put_char(&w, ' ');
        put_hex2(&w, frame.information[i], kLowerHexDigits);
    }
}
