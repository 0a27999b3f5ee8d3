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

// Console text is gathered here and handed to the stream in large blocks,
// so that a line costs a few copies and not a call into stdio.
constexpr std::size_t kConsoleBlock = 64 * 1024;

struct ConsoleText {
    char text[kConsoleBlock];
    std::size_t used;
};

ConsoleText console_text_block;

// Hands the gathered text to the stream (without flushing the stream).
void hand_over() {
    if (console_text_block.used > 0) {
        std::fwrite(console_text_block.text, 1, console_text_block.used, out());
        console_text_block.used = 0;
    }
}

// Room for `length` more bytes; `length` is at most kConsoleBlock.
char *reserve(std::size_t length) {
    if (length > sizeof console_text_block.text - console_text_block.used) {
        hand_over();
    }
    return console_text_block.text + console_text_block.used;
}

void put(const char *text, std::size_t length) {
    if (length > sizeof console_text_block.text) {
        hand_over();
        std::fwrite(text, 1, length, out());
        return;
    }
    std::memcpy(reserve(length), text, length);
    console_text_block.used += length;
}

void say(const char *text) {
    put(text, std::strlen(text));
}

// Everything said so far reaches whoever watches the console.
void flush_console() {
    hand_over();
    std::fflush(out());
}

// A formatted message: what was gathered goes first, so the order holds.
template <typename... Args>
void say_formatted(const char *format, Args... args) {
    hand_over();
    std::fprintf(out(), format, args...);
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
    // The piece just read, as the same bytes line_buffer holds: in the chunk
    // when it lies there whole, so that it is read from memory written long
    // ago and not from the copy just made; `text_length` counts up to its
    // first zero byte.
    const char *piece;
    std::size_t text_length;
    // Where the chunk's next zero byte at or after `position` lies (`end`
    // when it has none): found once per stretch, not once per piece.
    std::size_t next_zero;
};

InputReader input;

// The position of the chunk's first zero byte at or after `from`, or `end`.
std::size_t find_zero(std::size_t from) {
    const void *zero = std::memchr(input.chunk + from, '\0', input.end - from);
    return zero != nullptr
               ? static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - input.chunk)
               : input.end;
}

bool refill() {
    input.position = 0;
    input.end = std::fread(input.chunk, 1, sizeof input.chunk, input.file);
    if (std::ferror(input.file)) {
        input.failed = true;
        input.end = 0;  // a read that failed delivers nothing
    }
    input.next_zero = find_zero(0);
    return input.end > 0;
}

// As find_zero, searching again only once the last zero found is passed.
std::size_t next_zero_from(std::size_t from) {
    if (input.next_zero < from) {
        input.next_zero = find_zero(from);
    }
    return input.next_zero;
}

// Reads the next piece into line_buffer: up to and including a line feed,
// or 1024 characters, or to the end of the input. Returns its length, 0 at
// the end of the input or after a read error (input.failed says which).
std::size_t read_piece() {
    std::size_t n = 0;
    input.piece = nullptr;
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
        if (n == 0 && (line_feed != nullptr || take == kLineCharsMax)) {
            // Whole in the chunk: so is its first zero byte, if it has one.
            input.piece = reinterpret_cast<const char *>(from);
            const std::size_t zero = next_zero_from(input.position) - input.position;
            input.text_length = zero < take ? zero : take;
        } else {
            input.piece = nullptr;
        }
        n += take;
        input.position += take;
        if (line_feed != nullptr) {
            break;
        }
    }
    line_buffer.text[n] = '\0';
    if (input.piece == nullptr) {
        input.piece = line_buffer.text;  // put together from two chunks
        input.text_length = std::strlen(line_buffer.text);
    }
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
    put(dump, n);
    say(console_text::kElementEnd);
}

int open_port_or_report() {
    int configure_failed = 0;
    if (open_serial_port(&configure_failed)) {
        return 1;
    }
    say_formatted(
        configure_failed ? console_text::kUnableToConfigurePort : console_text::kUnableToOpenPort,
        serial_link.port_name, serial_link.device, serial_link.error);
    return 0;
}

}  // namespace

void set_console(std::FILE *stream) {
    hand_over();  // what was said so far belongs to the old stream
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

namespace {

// The piece in `line_buffer`, whose first `length` bytes (up to its first
// zero byte) `text` also holds.
int build_frame_text_of(const char *text, std::size_t length) {
    // The piece becomes the line to split.
    std::memcpy(work_line.text, text, length);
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

// attempt_frame for a piece that `text` holds as well as line_buffer.
int attempt_piece(const char *text, std::size_t length, int continues_long_line) {
    // "Attempting frame:\n", the piece up to its first zero byte, "\n\n",
    // copied straight into the console block.
    constexpr std::size_t kHead = sizeof console_text::kAttemptingFrame - 1;
    constexpr std::size_t kTail = sizeof console_text::kAfterLine - 1;
    char *to = reserve(kHead + kLineCharsMax + kTail);
    std::memcpy(to, console_text::kAttemptingFrame, kHead);
    std::memcpy(to + kHead, text, length);
    std::memcpy(to + kHead + length, console_text::kAfterLine, kTail);
    console_text_block.used += kHead + length + kTail;
    if (continues_long_line || build_frame_text_of(text, length) != 1) {
        return 0;
    }
    encode_ax25_frame(line_buffer.text);
    return send_kiss_frame() ? 1 : -1;
}

}  // namespace

int build_frame_text() {
    return build_frame_text_of(line_buffer.text, std::strlen(line_buffer.text));
}

int attempt_frame(int continues_long_line) {
    return attempt_piece(line_buffer.text, std::strlen(line_buffer.text), continues_long_line);
}

namespace {

int run_with_arguments(int argc, char **argv) {
    say(console_text::kBanner);
    if (argc != 5) {
        print_usage();
        return 0;
    }
    const char *input_name = argv[1];
    input.file = std::fopen(input_name, "rb");
    if (input.file == nullptr) {
        say_formatted(console_text::kUnableToOpenInput, input_name);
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
        const int sent = attempt_piece(input.piece, input.text_length, continues_long_line ? 1 : 0);
        continues_long_line = next_continues;
        if (sent < 0) {
            say_formatted(console_text::kUnableToWritePort, serial_link.port_name,
                          serial_link.device, serial_link.error);
            status = 1;
            break;
        }
        if (sent == 1) {
            flush_console();  // show this frame's text before the wait
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
    }
    close_serial_port();
    if (input.failed) {
        say_formatted(console_text::kUnableToReadInput, input_name);
        status = 1;
    }
    return status;
}

}  // namespace

int run_posbeam(int argc, char **argv) {
    input.file = nullptr;
    const int status = run_with_arguments(argc, argv);
    if (input.file != nullptr) {
        std::fclose(input.file);
        input.file = nullptr;
    }
    // Whatever ended the run, all that was said reaches the console.
    flush_console();
    return status;
}
