// A stream of bytes the event loop can wait on: a file, a FIFO, standard
// input, or a handle opened elsewhere (a pseudo-terminal, a serial port).
// One file per system behind this header:
//
//   byte_stream_posix.cpp  the descriptor itself, which poll waits on;
//   byte_stream_win32.cpp  a thread of its own blocks in ReadFile and hands
//                          what it reads to the loop through a pair of
//                          loopback sockets, since WSAPoll waits on sockets
//                          only (as libuv does for what its poller cannot
//                          wait on).
//
// The loop watches byte_stream_handle() for kLoopReadable; each time it is
// ready, byte_stream_read takes what has come without waiting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/event_loop.h"
#include "result.h"

constexpr std::size_t kByteStreamReasonCapacity = 256;

struct ByteStreamPump;  // Windows: what the reading thread shares

struct ByteStream {
    std::intptr_t handle;  // the descriptor or HANDLE read
    bool owned;            // opened by byte_stream_open: closed with the stream
    LoopHandle watched;    // what the loop watches
    ByteStreamPump *pump;  // Windows: the reading thread's, or nullptr
};

// Opens `path` for reading ("-": standard input, which stays open). A FIFO
// without a writer yet does not hold the open: the loop waits for its
// data. kFailed with the system's reason in `reason`.
Result byte_stream_open(ByteStream *stream, const char *path, char *reason, std::size_t capacity);

// Reads `handle`, which stays the caller's. `timed_reads`: a read that
// returns nothing is not the end (a serial port read with time-outs).
Result byte_stream_attach(ByteStream *stream, std::intptr_t handle, bool timed_reads, char *reason,
                          std::size_t capacity);

LoopHandle byte_stream_handle(const ByteStream *stream);

// Takes what has come, at most `capacity` bytes, without waiting: kOk with
// the count in *got (0 when nothing has come yet, or at the end, which
// *ended says), kFailed with "CALL: REASON" in `reason`.
Result byte_stream_read(ByteStream *stream, std::uint8_t *bytes, std::size_t capacity,
                        std::size_t *got, bool *ended, char *reason, std::size_t reason_capacity);

// Ends the reading and closes what byte_stream_open opened.
void byte_stream_close(ByteStream *stream);
