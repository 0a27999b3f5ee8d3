// The input file, read in large blocks and cut into pieces: each piece runs
// through a line feed, or to 1024 characters, or to the end of the input,
// so a line longer than 1024 characters arrives in several pieces.
#pragma once

#include <cstddef>

#include "common/event_loop.h"
#include "result.h"
#include "translate/translate.h"

constexpr std::size_t kReadBlockCapacity = 64 * 1024;

// A piece that spans two read blocks is put together here.
struct LineBuffer {
    char text[kLineCapacity];
};

struct InputReader {
    bool is_open;  // a zero-initialised reader is not
    int fd;
    bool failed;   // a read failed: the pieces ended early
    int error;     // why it failed, or why the input could not be opened (errno)
    bool stopped;  // a stop signal came while the reader waited for input
    bool regular;  // a regular file: read in blocks; else lines are taken as they come
    // Called before each read of an input that is not a regular file (a
    // pipe, a terminal), which may wait: what the run has to say is said
    // before it waits.
    void (*before_wait)(void *context);
    void *before_wait_context;
    // The run's loop, on which a pipe or a terminal is waited for (a stop
    // ends that wait at once); nullptr: the read itself waits.
    EventLoop *loop;
    bool line_open;         // the last piece took 1024 characters and no line feed
    std::size_t position;   // the next unread byte of `block`
    std::size_t end;        // the bytes in `block`
    std::size_t next_zero;  // where `block` has a zero byte at or after the last search
    unsigned char block[kReadBlockCapacity];
    LineBuffer line;
};

// One piece as the rest of the run sees it. Its text ends at its first zero
// byte, if it has one: that is where the console shows it and the splitter
// stops.
struct Piece {
    const char *text;     // in the read block, or in the reader's LineBuffer
    std::size_t length;   // up to the first zero byte
    bool continues_line;  // the tail of a line longer than 1024 characters
};

// Opens the file for reading as bytes (line ends stay as they are); "-"
// is standard input. From any input a line is handed out as soon as its
// line feed has come: a regular file is read in large blocks, a pipe or a
// terminal as its writer writes.
Result input_open(InputReader *reader, const char *name);

// The next piece, valid until the next call. kFailed at the end of the
// input, after a read error (`reader->failed`), which delivers nothing of
// the piece it interrupted, and when a stop signal came while it waited
// for input (`reader->stopped`).
Result input_read_piece(InputReader *reader, Piece *piece);

// Goes back to the first byte of the input, as if it had just been opened;
// kFailed (with `reader->failed`) when the file cannot be positioned.
Result input_rewind(InputReader *reader);

// True when the input is a regular file, which can be read again from its
// start (a pipe or a terminal cannot).
bool input_is_regular_file(const InputReader *reader);

void input_close(InputReader *reader);
