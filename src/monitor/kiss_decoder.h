// Receiving side: a KISS stream back into frames, and a frame into one line
// of TNC2 monitor text with its Velmora position element decoded.
#pragma once

#include <cstddef>

#include "link/link.h"

// The longest frame accepted: the sender's image capacity.
constexpr std::size_t kDecodedFrameCapacity = kFrameImageEntries;
// One monitor line: up to 90 addresses of at most 14 printed characters
// (callsign bytes as \xNN escapes, "-15", "*", separator), the information
// in hexadecimal, and a reason.
constexpr std::size_t kMonitorLineCapacity = 8192;

struct KissDecoder {
    unsigned char frame[kDecodedFrameCapacity];
    std::size_t length;
    bool in_frame;      // a FEND has been seen; bytes before the first are noise
    bool escape;        // the last byte was FESC
    bool delivered;     // `frame` holds a finished frame, cleared by the next byte
    const char *fault;  // why the frame being received is bad, or nullptr
};

enum class KissEvent { kNone, kFrame, kBadFrame };

void kiss_decoder_reset(KissDecoder *decoder);

// Takes one byte of the stream. Returns kFrame when a frame has ended and
// lies in decoder->frame (decoder->length bytes, the KISS command byte
// first), kBadFrame when a frame ended that could not be received
// (decoder->fault says why), kNone otherwise.
KissEvent kiss_decoder_push(KissDecoder *decoder, unsigned char byte);

// At the end of the stream: kBadFrame when a frame was cut off, else kNone.
KissEvent kiss_decoder_finish(KissDecoder *decoder);

// Formats one received frame (KISS command byte first) as a monitor line
// without its line end, e.g.
//   N0CALL>APZ001,WIDE2-1*: position 49.058333 -72.029167 altitude 1000000
// Returns 1, or 0 with "bad frame: REASON" in `out` when the frame is not a
// well-formed AX.25 UI frame on a KISS data channel.
int format_monitor_line(const unsigned char *frame, std::size_t length, char *out,
                        std::size_t capacity);
