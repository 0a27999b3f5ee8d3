// libFuzzer target: arbitrary bytes as input lines through the whole
// per-line path, checking its invariants.
//
// The bytes are cut into pieces as the reader cuts them (through a line
// feed, or 1024 characters; the text ends at the first zero byte); each
// piece is split, classified, its frame encoded and KISS-framed, and the
// stream decoded back with the monitor's decoders; and each piece's
// information is heard as an APRS frame by the monitor, whose line must
// read back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "link/ax25.h"
#include "link/kiss.h"
#include "monitor/frame.h"
#include "monitor/utf8.h"
#include "run/run.h"

namespace {

void check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// What the fuzzer keeps from one input to the next, as a run keeps it.
struct Pipeline {
    Console console;
    FrameImage image;
    KissFrame kiss;
};

// An address that AX.25 allows: 1 to 6 characters A-Z or 0-9, an SSID of
// 0 to 15, and no internet path marker among the digipeaters.
void check_address(const Ax25Address &a, bool digipeater) {
    check(a.callsign_length >= 1 && a.callsign_length <= 6, "callsign of 1 to 6 characters");
    for (std::size_t i = 0; i < a.callsign_length; ++i) {
        const std::uint8_t c = a.callsign[i];
        check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'), "callsign characters A-Z, 0-9");
    }
    check(a.ssid >= 0 && a.ssid <= 15, "SSID 0-15");
    if (digipeater) {
        const std::string name(reinterpret_cast<const char *>(a.callsign), a.callsign_length);
        check(name != "TCPIP" && name != "TCPXX", "no internet marker as a digipeater");
    }
}

// The information of a line that splits (else the piece itself, up to an
// APRS information's length) as an APRS frame the monitor hears, to the
// line's destination when it is an address (a Mic-E report's latitude),
// else to one: its line fits, is whole UTF-8 without a control or a
// character that turns its direction, and a position it gives lies on the
// globe.
void hear_as_aprs(const char *text, std::size_t length) {
    ReportFields fields{};
    const bool split = split_tnc2_line(text, length, &fields, nullptr) == Result::kOk;
    const char *information = split ? fields.information : text;
    const std::size_t n = split ? std::strlen(fields.information)
                                : (length < kInformationCharsMax ? length : kInformationCharsMax);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(information);
    FrameImage image{};
    if ((!split ||
         ax25_encode("N0CALL", fields.destination, "", bytes, n, &image) != Result::kOk) &&
        ax25_encode("N0CALL", "S32U6T", "", bytes, n, &image) != Result::kOk) {
        return;
    }
    image.bytes[1 + 2 * 7 + 1] = kAx25PidNoLayer3;
    static MonitorFrame frame;
    check(monitor_decode_frame(image.bytes, image.length, &frame) == Result::kOk,
          "an APRS frame decodes");
    static char line[kMonitorLineCapacity];
    format_monitor_line(frame, line, sizeof line);
    const std::size_t used = std::strlen(line);
    check(used + 1 < sizeof line, "the line fits");
    for (std::size_t i = 0; i < used;) {
        std::uint32_t code = 0;
        const std::size_t k = utf8_sequence(line + i, &code);
        check(k > 0, "the line is whole UTF-8");
        check(!is_layout_character(code), "no control or character of layout in the line");
        i += k;
    }
    if (frame.has_position) {
        check(frame.position.latitude >= -90 && frame.position.latitude <= 90 &&
                  frame.position.longitude >= -180 && frame.position.longitude <= 180,
              "an APRS position lies on the globe");
        check(frame.position.source[0] != '\0', "a position has a name");
    }
}

void one_piece(Pipeline *p, const char *text, std::size_t length) {
    hear_as_aprs(text, length);
    // The translation with and without its reason comes to the same end;
    // an element comes only with kOk, a reason with every kFailed.
    ReportFields fields;
    PositionElement element;
    PositionElement quick;
    Refusal why{};
    const HeaderOverride line_header{nullptr, nullptr, nullptr};
    const Result translated =
        translate_line(text, length, false, line_header, &fields, &element, &why);
    check(translate_line(text, length, false, line_header, &fields, &quick, nullptr) == translated,
          "the quick look agrees with the whole translation");
    if (translated == Result::kOk) {
        const std::uint8_t *e = element.bytes;
        check(std::memcmp(e, quick.bytes, sizeof element.bytes) == 0, "the same element");
        check(e[0] == 0x0C && e[1] == 0x10 && e[10] == 0x0F && e[11] == 0x42 && e[12] == 0x40,
              "element layout");
        Position position{};
        check(decode_position_element(e, sizeof element.bytes, &position) == Result::kOk,
              "the element reads back");
        const double latitude = coordinate_degrees(position.latitude);
        const double longitude = coordinate_degrees(position.longitude);
        check(latitude >= -90 && latitude <= 90, "latitude within 90 degrees");
        check(longitude >= -180 && longitude <= 180, "longitude within 180 degrees");
        FrameImage image{};
        check(ax25_encode(fields.addresses, e, sizeof element.bytes, &image) == Result::kOk,
              "every header the translation passes can be encoded");
        FrameImage from_text{};
        check(ax25_encode(fields.source, fields.destination, fields.path, e, sizeof element.bytes,
                          &from_text) == Result::kOk &&
                  from_text.length == image.length &&
                  std::memcmp(from_text.bytes, image.bytes, image.length) == 0,
              "the addresses the header check read are those its text names");
    } else {
        check(why.reason != Reason::kNone && why.reason < Reason::kReasons, "a reason");
        char reason[kRefusalTextCapacity];
        TextWriter w = text_writer(reason, sizeof reason);
        put_refusal(&w, why);
        check(w.used > 0 && w.used + 1 < sizeof reason, "the reason's text fits");
    }

    const std::size_t before = p->image.length;
    if (frame_piece_showing_element(Piece{text, length, false}, FrameSettings{}, &p->console,
                                    &p->image, &p->kiss, nullptr) != Result::kOk) {
        check(p->image.length == before, "a piece without a frame leaves the image alone");
        return;
    }
    const std::size_t image_length = p->image.length;
    check(image_length >= 30 && (image_length - 30) % 7 == 0, "frame length is 30 + 7n");
    check(image_length <= 30 + 7 * kAx25DigipeatersMax, "at most 8 digipeaters");
    for (std::size_t i = image_length; i < kFrameImageCapacity; ++i) {
        check(p->image.bytes[i] == 0, "entries beyond the length are zero");
    }
    check(p->kiss.length >= image_length + 2, "KISS frame holds the image");

    KissDecoder decoder;
    kiss_decoder_reset(&decoder);
    int frames = 0;
    for (std::size_t i = 0; i < p->kiss.length; ++i) {
        const KissEvent event = kiss_decoder_push(&decoder, p->kiss.bytes[i]);
        check(event != KissEvent::kBadFrame, "the decoder accepts what the sender wrote");
        if (event == KissEvent::kFrame) {
            ++frames;
            check(decoder.length == image_length, "decoded length");
            check(std::memcmp(decoder.frame, p->image.bytes, image_length) == 0, "decoded bytes");
            MonitorFrame monitored;
            check(monitor_decode_frame(decoder.frame, decoder.length, &monitored) == Result::kOk &&
                      monitored.has_position,
                  "the monitor reads the frame and its position");
            Ax25Frame frame;
            check(ax25_decode(decoder.frame, decoder.length, &frame) == Result::kOk,
                  "the frame reads back");
            check(frame.address_count <= 2 + kAx25DigipeatersMax, "at most 8 digipeaters");
            for (std::size_t a = 0; a < frame.address_count; ++a) {
                check_address(frame.addresses[a], a >= 2);
            }
            check(!frame.addresses[1].high_bit, "the source is no repeater");
        }
    }
    check(frames == 1, "one frame decoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
    static std::FILE *const null_console = std::fopen("/dev/null", "w");
    static const std::unique_ptr<Pipeline> pipeline = std::make_unique<Pipeline>();
    console_open(&pipeline->console, fileno(null_console));
    std::size_t at = 0;
    while (at < size) {
        std::size_t n = 0;
        while (at + n < size && n < kLineCharsMax) {
            const bool line_feed = data[at + n] == '\n';
            ++n;
            if (line_feed) {
                break;
            }
        }
        const char *text = reinterpret_cast<const char *>(data + at);
        const void *zero = std::memchr(text, '\0', n);
        one_piece(
            pipeline.get(), text,
            zero != nullptr ? static_cast<std::size_t>(static_cast<const char *>(zero) - text) : n);
        at += n;
    }
    return 0;
}
