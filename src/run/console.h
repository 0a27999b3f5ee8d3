// The console: every text the run shows, gathered in one block and handed
// to standard output whole, so that a line costs a few copies and not a
// system call. Every hand-over is checked: after the first that fails, the
// console takes no more text and keeps the reason.
#pragma once

#include <cstddef>

#include "common/clock.h"
#include "translate/translate.h"

constexpr std::size_t kConsoleBlockCapacity = 64 * 1024;

struct Console {
    int fd;     // standard output, as a rule
    int error;  // the errno value of the first write that failed, or 0
    // Standard output is a terminal: the control bytes of an echoed line
    // are shown as \xHH instead of reaching it (escape sequences in an
    // input file would act on the operator's terminal).
    bool terminal;
    long long stop_deadline_ms;  // see output_write
    // With --timestamps, every line that has text begins with the UTC time
    // it was written at, "2026-12-22T08:15:03Z ". `clock` (the run's) says
    // what time it is; the stamp is made once a second.
    bool timestamps;
    Clock clock;
    LineStamp stamp;
    std::size_t used;
    char block[kConsoleBlockCapacity];
};

// Starts an empty console on `fd`.
void console_open(Console *console, int fd);

// From here on every line that has text begins with its UTC time, as the
// run's `clock` gives it.
void console_stamp_lines(Console *console, const Clock &clock);

// Marks the console as failed with `error`, as a failed write would.
void console_fail(Console *console, int error);

// Appends text; what does not fit goes to standard output first.
void console_write(Console *console, const char *text, std::size_t length);
void console_say(Console *console, const char *text);

// A printf-style message.
[[gnu::format(printf, 2, 3)]] void console_say_formatted(Console *console, const char *format, ...);

// Everything said so far reaches whoever watches the console.
void console_flush(Console *console);

// Text from outside (a file name) as the console may show it: on a
// terminal a control byte (but a tab and the line end) as \xHH.
void console_write_shown(Console *console, const char *text, std::size_t length);

// "Attempting frame:\n", the piece's `length` bytes, "\n\n".
void console_announce_piece(Console *console, const char *text, std::size_t length);

// "Velmora element:\n", each byte as "%x " (lower-case hexadecimal without
// leading zeros, then a blank), "\n\n".
void console_show_element(Console *console, const PositionElement &element);
