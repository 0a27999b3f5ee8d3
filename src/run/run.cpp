// Run control: banner, argument checks, read loop, per-line attempt, pause.
#include "run/run.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "link/link.h"
#include "run/console_text.h"

LineBuffer line_buffer;

namespace {

std::FILE *console = nullptr;

std::FILE *out() {
    return console != nullptr ? console : stdout;
}

void say(const char *text) {
    std::fputs(text, out());
}

constexpr const char *kBaudRates[] = {"110",  "300",   "600",   "1200",  "2400",  "4800",  "7200",
                                      "9600", "14400", "19200", "38400", "57600", "115200"};

constexpr int kPortMin = 1;
constexpr int kPortMax = 4;
constexpr int kPauseMinSeconds = 1;
constexpr int kPauseMaxSeconds = 60;

// ------------------------------------------------------------------ input

// The input is read through one fixed buffer and cut into pieces here, so
// that a piece's length is known even when it holds zero bytes.
constexpr std::size_t kReadChunk = 64 * 1024;

struct InputReader {
    std::FILE *file;
    unsigned char chunk[kReadChunk];
    std::size_t position;
    std::size_t end;
    bool failed;
};

InputReader input;

bool refill() {
    input.position = 0;
    input.end = std::fread(input.chunk, 1, sizeof input.chunk, input.file);
    if (std::ferror(input.file)) {
        input.failed = true;
        input.end = 0;  // a read that failed delivers nothing
    }
    return input.end > 0;
}

// Reads the next piece into line_buffer: up to and including a line feed,
// or 1024 characters, or to the end of the input. Returns its length, 0 at
// the end of the input or after a read error (input.failed says which).
std::size_t read_piece() {
    std::size_t n = 0;
    while (n < kLineCharsMax) {
        if (input.position == input.end && !refill()) {
            break;
        }
        std::size_t available = input.end - input.position;
        if (available > kLineCharsMax - n) {
            available = kLineCharsMax - n;
        }
        const unsigned char *from = input.chunk + input.position;
        const void *line_feed = std::memchr(from, '\n', available);
        const std::size_t take =
            line_feed != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char *>(line_feed) - from) + 1
                : available;
        std::memcpy(line_buffer.text + n, from, take);
        n += take;
        input.position += take;
        if (line_feed != nullptr) {
            break;
        }
    }
    line_buffer.text[n] = '\0';
    return input.failed ? 0 : n;
}

// ------------------------------------------------------------------ pieces

// Appends `length` bytes to the rebuilt frame text, bounded by the buffer.
std::size_t append_text(std::size_t at, const char *text, std::size_t length) {
    if (at + length >= sizeof line_buffer.text) {
        length = at < sizeof line_buffer.text - 1 ? sizeof line_buffer.text - 1 - at : 0;
    }
    std::memcpy(line_buffer.text + at, text, length);
    return at + length;
}

void print_element_dump(const unsigned char *element, std::size_t count) {
    static const char kHex[] = "0123456789abcdef";
    say(console_text::kElementHeading);
    // "%x " for each byte: lower-case hexadecimal without leading zeros.
    char dump[kPositionElementLength * 3 + 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && i < kPositionElementLength; ++i) {
        if (element[i] >= 0x10) {
            dump[n++] = kHex[element[i] >> 4];
        }
        dump[n++] = kHex[element[i] & 0x0F];
        dump[n++] = ' ';
    }
    std::fwrite(dump, 1, n, out());
    say(console_text::kElementEnd);
}

int open_port_or_report() {
    int configure_failed = 0;
    if (open_serial_port(&configure_failed)) {
        return 1;
    }
    std::fprintf(
        out(),
        configure_failed ? console_text::kUnableToConfigurePort : console_text::kUnableToOpenPort,
        serial_link.port_name, serial_link.device, serial_link.error);
    return 0;
}

}  // namespace

void set_console(std::FILE *stream) {
    console = stream;
}

void print_usage() {
    for (const char *text : console_text::kUsage) {
        say(text);
    }
}

int is_supported_baud_rate(const char *text) {
    for (const char *rate : kBaudRates) {
        if (std::strcmp(text, rate) == 0) {
            return 1;
        }
    }
    return 0;
}

std::int32_t parse_decimal(const char *text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r') {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > kLimit) {
            value = kLimit;  // saturate: more digits never bring it back
        }
    }
    if (negative) {
        return static_cast<std::int32_t>(-value);
    }
    return value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

int build_frame_text() {
    // The piece, up to its first zero byte, becomes the line to split.
    const std::size_t length = std::strlen(line_buffer.text);
    std::memcpy(work_line.text, line_buffer.text, length);
    work_line.text[length] = '\0';
    if (split_tnc2_line() != 1) {
        return 0;
    }
    const int n = classify_report();
    if (n <= 0) {
        return 0;
    }
    const ReportFields &f = report_fields;
    if (!is_encodable_header(f.source, f.destination, f.path)) {
        return 0;
    }
    std::size_t at = 0;
    at = append_text(at, f.source, std::strlen(f.source));
    at = append_text(at, ">", 1);
    at = append_text(at, f.destination, std::strlen(f.destination));
    if (f.path[0] != '\0') {
        at = append_text(at, ",", 1);
        at = append_text(at, f.path, std::strlen(f.path));
    }
    at = append_text(at, ":", 1);
    at = append_text(at, f.information, kPositionElementLength);  // by count: may hold zeros
    line_buffer.text[at] = '\0';
    print_element_dump(reinterpret_cast<const unsigned char *>(f.information),
                       static_cast<std::size_t>(n));
    return 1;
}

int attempt_frame(int continues_long_line) {
    // The announcement goes out in one write of the console stream.
    static char announcement[sizeof console_text::kAttemptingFrame + kLineCharsMax +
                             sizeof console_text::kAfterLine];
    constexpr std::size_t kHead = sizeof console_text::kAttemptingFrame - 1;
    constexpr std::size_t kTail = sizeof console_text::kAfterLine - 1;
    const std::size_t length = std::strlen(line_buffer.text);  // at most kLineCharsMax
    std::memcpy(announcement, console_text::kAttemptingFrame, kHead);
    std::memcpy(announcement + kHead, line_buffer.text, length);
    std::memcpy(announcement + kHead + length, console_text::kAfterLine, kTail);
    std::fwrite(announcement, 1, kHead + length + kTail, out());
    if (continues_long_line || build_frame_text() != 1) {
        return 0;
    }
    encode_ax25_frame(line_buffer.text);
    return send_kiss_frame() ? 1 : -1;
}

int run_posbeam(int argc, char **argv) {
    // The console text goes out in large blocks; it is flushed before every
    // pause and at the end, so whoever watches sees each frame as it is sent.
    static char console_buffer[64 * 1024];
    if (console == nullptr) {
        std::setvbuf(stdout, console_buffer, _IOFBF, sizeof console_buffer);
    }
    say(console_text::kBanner);
    if (argc != 5) {
        print_usage();
        return 0;
    }
    const char *input_name = argv[1];
    input.file = std::fopen(input_name, "rb");
    if (input.file == nullptr) {
        std::fprintf(out(), console_text::kUnableToOpenInput, input_name);
        return 1;
    }
    const std::int32_t port = parse_decimal(argv[2]);
    if (port < kPortMin || port > kPortMax) {
        say(console_text::kInvalidComPort);
        return 1;
    }
    std::snprintf(serial_link.port_name, sizeof serial_link.port_name, "Com%d",
                  static_cast<int>(port));
    if (!is_supported_baud_rate(argv[3])) {
        say(console_text::kInvalidBaudRate);
        return 1;
    }
    serial_link.baud_rate = parse_decimal(argv[3]);
    const std::int32_t pause_seconds = parse_decimal(argv[4]);
    if (pause_seconds < kPauseMinSeconds || pause_seconds > kPauseMaxSeconds) {
        say(console_text::kInvalidPauseTime);
        return 1;
    }
    const std::int32_t pause_ms = pause_seconds * 1000;

    if (!open_port_or_report()) {
        return 1;
    }
    input.position = 0;
    input.end = 0;
    input.failed = false;
    int status = 0;
    bool continues_long_line = false;
    for (;;) {
        const std::size_t length = read_piece();
        if (length == 0) {
            break;
        }
        // Decided before the attempt, which may overwrite the piece.
        const bool next_continues = length == kLineCharsMax && line_buffer.text[length - 1] != '\n';
        const int sent = attempt_frame(continues_long_line ? 1 : 0);
        continues_long_line = next_continues;
        if (sent < 0) {
            std::fprintf(out(), console_text::kUnableToWritePort, serial_link.port_name,
                         serial_link.device, serial_link.error);
            status = 1;
            break;
        }
        if (sent == 1) {
            std::fflush(out());  // show this frame's text before the wait
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
    }
    close_serial_port();
    if (input.failed) {
        std::fprintf(out(), console_text::kUnableToReadInput, input_name);
        status = 1;
    }
    std::fflush(out());
    return status;
}
