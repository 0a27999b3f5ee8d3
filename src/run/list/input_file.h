// The input file as the system reads it, one file per system behind this
// header (input_posix.cpp, input_win32.cpp): bytes as they are.
#pragma once

#include <cstddef>

// A descriptor for `name`, opened to read bytes (no line-end translation);
// -1 with errno set when it cannot be opened. "-" is standard input (a file
// of that name is "./-").
int input_file_open(const char *name);

// What read() gives: a count, 0 at the end of the input, or -1 with errno
// (EINTR when a signal came while it waited).
long input_file_read(int fd, unsigned char *buffer, std::size_t capacity);

// Back to the first byte; false when the input cannot be positioned.
bool input_file_rewind(int fd);

// True for a regular file, which can be read again from its start.
bool input_file_is_regular(int fd);

// True when the event loop can wait for the input to be readable (a pipe,
// a FIFO or a terminal on POSIX systems); false where only the read itself
// can wait (Windows, whose waits take sockets only).
bool input_file_can_wait(int fd);

void input_file_close(int fd);
