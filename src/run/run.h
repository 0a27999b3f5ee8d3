// Run control: the command line, the read loop, the per-line attempt and
// every console text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "translate/translate.h"

// Each piece of input read: at most 1024 characters and a terminating zero.
// After a line gave an element it holds the rebuilt frame text instead.
struct LineBuffer {
    char text[kLineCapacity];
};

extern LineBuffer line_buffer;

// Header text of the longest rebuilt frame: source ">" destination ","
// path ":", then the element and its zero byte.
constexpr std::size_t kFrameTextCapacity =
    kSourceCharsMax + 1 + kDestinationCharsMax + 1 + kPathCharsMax + 1 + kPositionElementLength + 1;
static_assert(kFrameTextCapacity <= kLineCapacity, "the rebuilt frame text fits the line buffer");

// The whole run; returns the exit status (0, or 1 on an error it printed).
int run_posbeam(int argc, char **argv);

// Where console text goes; standard output unless a test says otherwise.
void set_console(std::FILE *stream);

void print_usage();

// 1 when `text` is exactly one of the 13 accepted baud-rate texts.
int is_supported_baud_rate(const char *text);

// Leading white space, an optional sign, then decimal digits up to the first
// other character; no digits give 0. Saturates at the 32-bit range instead
// of wrapping, so an over-long number never lands in an accepted range.
std::int32_t parse_decimal(const char *text);

// Announces the piece in `line_buffer` and tries it. Returns 1 when a frame
// was sent, 0 when the piece gave none, -1 when sending failed (the port's
// error is in serial_link.error). A piece that continues an over-long line
// is only announced.
int attempt_frame(int continues_long_line);

// Splits and classifies the piece in `line_buffer`; on an element whose
// header AX.25 can carry, rebuilds the frame text in `line_buffer`, prints
// the element dump and returns 1; otherwise returns 0 and leaves the piece.
int build_frame_text();
