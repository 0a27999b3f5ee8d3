// KISS framing: a frame image into the bytes that go to the TNC, and a byte
// stream back into frame images.
//
//   FEND, each image byte (0xC0 as FESC TFEND, 0xDB as FESC TFESC, any other
//   value as itself), FEND
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/ax25.h"
#include "result.h"

constexpr std::uint8_t FEND = 0xC0;   // frame end: opens and closes every frame
constexpr std::uint8_t FESC = 0xDB;   // frame escape
constexpr std::uint8_t TFEND = 0xDC;  // after FESC: a data byte 0xC0
constexpr std::uint8_t TFESC = 0xDD;  // after FESC: a data byte 0xDB

// Worst case: every image byte escaped, plus the opening and closing FEND.
constexpr std::size_t kKissFrameCapacity = 2 * kFrameImageCapacity + 2;

struct KissFrame {
    std::uint8_t bytes[kKissFrameCapacity];
    std::size_t length;
};

// A TNC with several radio ports (or a software TNC with several channels)
// takes the port in the high nibble of every command byte.
constexpr int kKissTncPortMax = 15;

// Frames `image` into `kiss` for TNC port `tnc_port` (0 to 15), which
// becomes the high nibble of the command byte, entry 0 of the image.
// kFailed only for an image longer than its capacity, which no encoder
// produces, or a port past 15.
Result kiss_encode(const FrameImage &image, int tnc_port, KissFrame *kiss);

// The commands that set a TNC's parameters, each one value byte:
//   FEND, (tnc_port << 4) | command, value, FEND
// the command byte and the value escaped like frame data.
constexpr std::uint8_t kKissTxDelay = 1;      // units of 10 ms
constexpr std::uint8_t kKissPersistence = 2;  // p * 256 - 1
constexpr std::uint8_t kKissSlotTime = 3;     // units of 10 ms
constexpr std::uint8_t kKissTxTail = 4;       // units of 10 ms
constexpr std::uint8_t kKissFullDuplex = 5;   // 0 half, 1 full duplex
Result kiss_encode_command(int tnc_port, std::uint8_t command, std::uint8_t value, KissFrame *kiss);

// FEND 0xFF FEND: the TNC leaves KISS mode (for every port at once).
constexpr std::uint8_t kKissReturn = 0xFF;
void kiss_encode_return(KissFrame *kiss);

// The receiving side, one byte at a time. Bytes before the first FEND are
// noise; FEND FEND is an empty frame and is skipped.
struct KissDecoder {
    std::uint8_t frame[kFrameImageCapacity];
    std::size_t length;
    bool in_frame;      // a FEND has been seen
    bool escape;        // the last byte was FESC
    bool delivered;     // `frame` holds a finished frame, cleared by the next byte
    const char *fault;  // why the frame being received is bad, or nullptr
};

enum class KissEvent { kNone, kFrame, kBadFrame };

void kiss_decoder_reset(KissDecoder *decoder);

// Takes one byte of the stream. kFrame when a frame has ended and lies in
// decoder->frame (decoder->length bytes, the KISS command byte first),
// kBadFrame when a frame ended that could not be received (decoder->fault
// says why), kNone otherwise.
KissEvent kiss_decoder_push(KissDecoder *decoder, std::uint8_t byte);

// At the end of the stream: kBadFrame when a frame was cut off, else kNone.
KissEvent kiss_decoder_finish(KissDecoder *decoder);
