// Console output: the gathering block and the per-line texts.
#include "run/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "run/console_text.h"

namespace {

// The reason of a stream call that failed: errno, or EIO where the C
// library set none.
int reason_of_failure() {
    return errno != 0 ? errno : EIO;
}

// Hands the gathered text to the stream (without flushing the stream).
void hand_over(Console *console) {
    if (console->used > 0 && console->error == 0) {
        errno = 0;
        if (std::fwrite(console->block, 1, console->used, console->stream) != console->used) {
            console_fail(console, reason_of_failure());
        }
    }
    console->used = 0;
}

// Room for `length` more bytes in the block; `length` is at most its capacity.
char *reserve(Console *console, std::size_t length) {
    if (length > sizeof console->block - console->used) {
        hand_over(console);
    }
    return console->block + console->used;
}

}  // namespace

void console_open(Console *console, std::FILE *stream) {
    console->stream = stream;
    console->error = 0;
    console->used = 0;
}

void console_fail(Console *console, int error) {
    if (console->error == 0) {
        console->error = error;
    }
}

void console_write(Console *console, const char *text, std::size_t length) {
    if (length > sizeof console->block) {
        hand_over(console);
        errno = 0;
        if (console->error == 0 && std::fwrite(text, 1, length, console->stream) != length) {
            console_fail(console, reason_of_failure());
        }
        return;
    }
    std::memcpy(reserve(console, length), text, length);
    console->used += length;
}

void console_say(Console *console, const char *text) {
    console_write(console, text, std::strlen(text));
}

void console_say_formatted(Console *console, const char *format, ...) {
    hand_over(console);
    if (console->error != 0) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    errno = 0;
    if (std::vfprintf(console->stream, format, arguments) < 0) {
        console_fail(console, reason_of_failure());
    }
    va_end(arguments);
}

void console_flush(Console *console) {
    hand_over(console);
    errno = 0;
    if (console->error == 0 && std::fflush(console->stream) != 0) {
        console_fail(console, reason_of_failure());
    }
}

void console_announce_piece(Console *console, const char *text, std::size_t length) {
    constexpr std::size_t kHead = sizeof console_text::kAttemptingFrame - 1;
    constexpr std::size_t kTail = sizeof console_text::kAfterLine - 1;
    if (kHead + length + kTail > sizeof console->block) {
        console_write(console, console_text::kAttemptingFrame, kHead);
        console_write(console, text, length);
        console_write(console, console_text::kAfterLine, kTail);
        return;
    }
    char *to = reserve(console, kHead + length + kTail);
    std::memcpy(to, console_text::kAttemptingFrame, kHead);
    std::memcpy(to + kHead, text, length);
    std::memcpy(to + kHead + length, console_text::kAfterLine, kTail);
    console->used += kHead + length + kTail;
}

void console_show_element(Console *console, const PositionElement &element) {
    static constexpr char kHex[] = "0123456789abcdef";
    console_say(console, console_text::kElementHeading);
    char dump[sizeof element.bytes * 3];
    std::size_t n = 0;
    for (const std::uint8_t byte : element.bytes) {
        if (byte >= 0x10) {
            dump[n++] = kHex[byte >> 4];
        }
        dump[n++] = kHex[byte & 0x0F];
        dump[n++] = ' ';
    }
    console_write(console, dump, n);
    console_say(console, console_text::kElementEnd);
}
