// Console output: the gathering block and the per-line texts.
#include "run/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/output.h"
#include "common/text_writer.h"
#include "run/console_text.h"

namespace {

// The longest message formatted for a console that stamps its lines: a
// file or device name and a reason.
constexpr std::size_t kStampedMessageCapacity = 8192;

// Hands the gathered text to standard output.
void hand_over(Console *console) {
    if (console->used > 0 && console->error == 0) {
        const int error =
            output_write(console->fd, console->block, console->used, &console->stop_deadline_ms);
        if (error != 0) {
            console_fail(console, error);
        }
    }
    // The block is emptied even when the write failed or was skipped after an earlier error. That
    // text is dropped, and reserve can count on the whole block being free.
    console->used = 0;
}

// Room for `length` more bytes in the block; `length` is at most its capacity.
char *reserve(Console *console, std::size_t length) {
    // The subtraction cannot wrap, because used never exceeds the block. The room is not booked
    // here: the caller adds to used after copying.
    if (length > sizeof console->block - console->used) {
        hand_over(console);
    }
    return console->block + console->used;
}

// The bytes of an echoed line as a terminal may be shown them: a control
// byte (other than a tab and the line end) as \xHH.
void write_for_terminal(Console *console, const char *text, std::size_t length) {
    std::size_t end = length;
    if (end > 0 && text[end - 1] == '\n') {
        --end;
        if (end > 0 && text[end - 1] == '\r') {
            --end;
        }
    }
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            const char shown[4] = {'\\', 'x', kUpperHexDigits[c >> 4], kUpperHexDigits[c & 0x0F]};
            console_write(console, shown, sizeof shown);
        } else {
            console_write(console, text + i, 1);
        }
    }
    console_write(console, text + end, length - end);
}

// The length must not exceed the block's capacity. used is raised only after reserve, which may
// have set it back to 0.
void append(Console *console, const char *text, std::size_t length) {
    std::memcpy(reserve(console, length), text, length);
    console->used += length;
}

// The text with the time in front of each line that has text.
void write_stamped(Console *console, const char *text, std::size_t length) {
    while (length > 0) {
        bool stamp_first = false;
        const std::size_t piece =
            line_stamp_piece(&console->stamp, text, length, sizeof console->block, &stamp_first);
        if (stamp_first) {
            const long long utc_ms = console->clock.utc_ms(console->clock.context);
            append(console, line_stamp_at(&console->stamp, utc_ms), kLineStampLength);
        }
        append(console, text, piece);
        text += piece;
        length -= piece;
    }
}

}  // namespace

void console_stamp_lines(Console *console, const Clock &clock) {
    console->timestamps = true;
    console->clock = clock;
    line_stamp_reset(&console->stamp);
}

void console_open(Console *console, int fd) {
    console->fd = fd;
    console->error = 0;
    console->terminal = output_is_terminal(fd);
    console->stop_deadline_ms = 0;
    console->used = 0;
    console->timestamps = false;
}

void console_fail(Console *console, int error) {
    if (console->error == 0) {
        console->error = error;
    }
}

void console_write(Console *console, const char *text, std::size_t length) {
    if (console->timestamps) {
        write_stamped(console, text, length);
        return;
    }
    // Text longer than the block bypasses it. What was gathered before goes out first to keep the
    // order, and if that fails the long text is dropped too. 65536 bytes still go through the
    // block, 65537 do not.
    if (length > sizeof console->block) {
        hand_over(console);
        if (console->error == 0) {
            const int error = output_write(console->fd, text, length, &console->stop_deadline_ms);
            if (error != 0) {
                console_fail(console, error);
            }
        }
        return;
    }
    std::memcpy(reserve(console, length), text, length);
    console->used += length;
}

void console_say(Console *console, const char *text) {
    console_write(console, text, std::strlen(text));
}

// Formatted straight into the block: where it does not fit what is left
// of it, the block is handed over and the message formatted again. A
// message is at most a file or device name and a reason; one longer than
// the whole block is cut there, and says so.
void console_say_formatted(Console *console, const char *format, ...) {
    // Stamps have to be put in front of each line inside the message, so it is formatted in a
    // buffer of its own first and not in the block.
    if (console->timestamps) {
        char message[kStampedMessageCapacity];
        va_list arguments;
        va_start(arguments, format);
        const int n = std::vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
        if (n > 0) {
            // vsnprintf returns the length the whole message would have had. At 8192 or more, only
            // the first 8191 characters are in the buffer, and the mark follows them.
            const bool cut = static_cast<std::size_t>(n) >= sizeof message;
            write_stamped(console, message, cut ? sizeof message - 1 : static_cast<std::size_t>(n));
            if (cut) {
                write_stamped(console, "... (cut)\n", 10);
            }
        }
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The argument list is started anew for each attempt, because vsnprintf uses it up.
        va_list arguments;
        va_start(arguments, format);
        const std::size_t room = sizeof console->block - console->used;
        const int n = std::vsnprintf(console->block + console->used, room, format, arguments);
        va_end(arguments);
        if (n < 0) {
            return;
        }
        // The terminating zero needs a byte as well, so 100 bytes of room take at most 99
        // characters. used does not count the zero, and the next text overwrites it.
        if (static_cast<std::size_t>(n) < room) {
            console->used += static_cast<std::size_t>(n);
            return;
        }
        // Another attempt helps only if handing over frees room. With nothing gathered, the
        // message already had the whole block and is cut at once.
        if (attempt == 0 && console->used > 0) {
            hand_over(console);
            continue;
        }
        static constexpr char kCut[] = "... (cut)\n";
        // The message starts at the beginning of the block here. Its first 65525 characters stay,
        // the 10 of the mark replace those after them, and used ends at 65535.
        console->used = sizeof console->block - sizeof kCut;
        std::memcpy(console->block + console->used, kCut, sizeof kCut - 1);
        console->used += sizeof kCut - 1;
        return;
    }
}

// Gives no result: a failed write shows only in the console's error field.
void console_flush(Console *console) {
    hand_over(console);
}

void console_write_shown(Console *console, const char *text, std::size_t length) {
    if (console->terminal) {
        write_for_terminal(console, text, length);
    } else {
        console_write(console, text, length);
    }
}

void console_announce_piece(Console *console, const char *text, std::size_t length) {
    constexpr std::size_t kHead = sizeof console_text::kAttemptingFrame - 1;
    constexpr std::size_t kTail = sizeof console_text::kAfterLine - 1;
    // Escaping and stamping both change how many bytes go out, so the single copy below cannot
    // serve them. Only the piece itself is escaped, not the fixed texts around it.
    if (console->terminal || console->timestamps) {
        console_write(console, console_text::kAttemptingFrame, kHead);
        if (console->terminal) {
            write_for_terminal(console, text, length);
        } else {
            console_write(console, text, length);
        }
        console_write(console, console_text::kAfterLine, kTail);
        return;
    }
    // The fixed texts take 18 and 2 bytes, so a piece of up to 65516 bytes fits the block together
    // with them. A longer one goes in three writes, because reserve cannot give more than a block.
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
    console_say(console, console_text::kElementHeading);
    char dump[sizeof element.bytes * 3];
    std::size_t n = 0;
    for (const std::uint8_t byte : element.bytes) {
        if (byte >= 0x10) {
            dump[n++] = kLowerHexDigits[byte >> 4];
        }
        dump[n++] = kLowerHexDigits[byte & 0x0F];
        dump[n++] = ' ';
    }
    console_write(console, dump, n);
    console_say(console, console_text::kElementEnd);
}
