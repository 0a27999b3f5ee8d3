// Setting a POSIX serial line's rate, any rate the driver accepts.
//
// Linux sets arbitrary rates through its termios2 interface, whose header
// cannot be included beside <termios.h>; other systems take the rate as a
// plain number. Each lives in a file of its own behind this header.
#pragma once

#include "link/port.h"

// Sets input and output rate of the open terminal `fd` to `baud_rate` and
// reads it back; kFailed with port->error saying why.
Result set_line_rate(Port *port, int fd, int baud_rate);

// Reads the output rate of `fd` back; 0 when it cannot be read.
int read_line_rate(int fd);
