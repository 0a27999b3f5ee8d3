// libFuzzer target: arbitrary bytes as input lines through the whole
// per-line path, checking its invariants.
//
// The bytes are cut into pieces as the read loop cuts them (through a line
// feed, or 1024 characters); each piece is split, classified, its header
// checked, its frame encoded and KISS-escaped into a buffer, and the stream
// decoded back with the monitor's decoder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/link.h"
#include "monitor/kiss_decoder.h"
#include "run/run.h"

namespace {

unsigned char kiss[kKissFrameCapacity];

void check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void one_piece() {
    // Classification on its own: an element comes only with the result 13.
    std::memcpy(work_line.text, line_buffer.text, std::strlen(line_buffer.text) + 1);
    if (split_tnc2_line() == 1) {
        const int n = classify_report();
        check(n == 0 || n == 13, "classify_report returns 0 or 13");
        if (n == 13) {
            const auto *e = reinterpret_cast<const unsigned char *>(report_fields.information);
            check(e[0] == 0x0C && e[1] == 0x10 && e[10] == 0x0F && e[11] == 0x42 && e[12] == 0x40 &&
                      e[13] == 0,
                  "element layout");
        }
    } else {
        check(report_fields.information[0] == '\0', "a failed split leaves information empty");
    }

    if (build_frame_text() != 1) {
        return;
    }
    encode_ax25_frame(line_buffer.text);
    const std::int32_t length = frame_image.length;
    check(length >= 30 && (length - 30) % 7 == 0, "frame length is 30 + 7n");
    check(length <= 772, "frame length within 772");
    for (std::size_t i = static_cast<std::size_t>(length); i < kFrameImageEntries; ++i) {
        check(frame_image.entries[i] == 0, "entries beyond the length are zero");
    }
    const std::size_t count = kiss_encode_frame(frame_image, kiss, sizeof kiss);
    check(count >= static_cast<std::size_t>(length) + 2, "KISS frame fits");

    KissDecoder decoder;
    kiss_decoder_reset(&decoder);
    int frames = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const KissEvent event = kiss_decoder_push(&decoder, kiss[i]);
        check(event != KissEvent::kBadFrame, "the decoder accepts what the sender wrote");
        if (event == KissEvent::kFrame) {
            ++frames;
            check(decoder.length == static_cast<std::size_t>(length), "decoded length");
            for (std::size_t k = 0; k < decoder.length; ++k) {
                check(decoder.frame[k] == frame_image.entries[k], "decoded bytes");
            }
            char line[kMonitorLineCapacity];
            check(format_monitor_line(decoder.frame, decoder.length, line, sizeof line) == 1,
                  "the monitor reads the frame");
        }
    }
    check(frames == 1, "one frame decoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size) {
    static std::FILE *null_console = std::fopen("/dev/null", "w");
    set_console(null_console);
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
        std::memcpy(line_buffer.text, data + at, n);
        line_buffer.text[n] = '\0';
        one_piece();
        at += n;
    }
    return 0;
}
