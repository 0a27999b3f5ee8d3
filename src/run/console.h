// The console: every text the run shows, gathered in one block and handed
// to the stream whole, so that a line costs a few copies and not a call
// into stdio. Every hand-over is checked: after the first that fails, the
// console takes no more text and keeps the reason.
#pragma once

#include <cstddef>
#include <cstdio>

#include "translate/translate.h"

constexpr std::size_t kConsoleBlockCapacity = 64 * 1024;

struct Console {
    std::FILE *stream;
    int error;  // the errno value of the first write that failed, or 0
    std::size_t used;
    char block[kConsoleBlockCapacity];
};

// Starts an empty console on `stream`.
void console_open(Console *console, std::FILE *stream);

// Marks the console as failed with `error`, as a failed write would.
void console_fail(Console *console, int error);

// Appends text; what does not fit goes to the stream first.
void console_write(Console *console, const char *text, std::size_t length);
void console_say(Console *console, const char *text);

// A printf-style message; what was gathered before it goes first.
[[gnu::format(printf, 2, 3)]] void console_say_formatted(Console *console, const char *format, ...);

// Everything said so far reaches whoever watches the console.
void console_flush(Console *console);

// "Attempting frame:\n", the piece's `length` bytes, "\n\n".
void console_announce_piece(Console *console, const char *text, std::size_t length);

// "Velmora element:\n", each byte as "%x " (lower-case hexadecimal without
// leading zeros, then a blank), "\n\n".
void console_show_element(Console *console, const PositionElement &element);
