// Setting a Linux serial line's rate, any rate the driver accepts.
//
// Linux sets arbitrary rates through its termios2 interface, whose header
// cannot be included beside <termios.h>: serial_rate_linux.cpp holds that,
// serial_rate_standard.cpp the standard interface it falls back to.
#pragma once

#include "link/port.h"

// Sets input and output rate of the open terminal `fd` to `baud_rate` and
// reads it back; kFailed with port->error saying why.
Result set_line_rate(Port *port, int fd, int baud_rate);

// Reads the output rate of `fd` back; 0 when it cannot be read.
int read_line_rate(int fd);

// Where the system does not answer termios2's requests (some emulators and
// old kernels say ENOTTY or ENOSYS), set_line_rate falls back to the
// standard interface, which has a B-constant for every rate this program
// accepts except 7200 and 14400: those fail with "rate not supported by
// this system".
//
// True when termios2 answers for `fd`; for the tests, which must know
// which of the two interfaces a run under an emulator takes.
bool line_rate_is_a_number(int fd);
Result set_standard_line_rate(Port *port, int fd, int baud_rate);
int read_standard_line_rate(int fd);
