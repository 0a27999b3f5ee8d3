// The AX.25 UI frame: from a header's addresses (common/ax25_address.h)
// and an information field to the frame image that goes to the TNC, and
// back.
//
//   entry  0      1..7          8..14        15..14+7n        then
//        +------+-------------+------------+----------------+------+------+-------------+
//        | 0x00 | destination | source     | n digipeaters  | 0x03 | 0x77 | information |
//        | KISS |             |            | in path order  | ctrl | PID  |             |
//        +------+-------------+------------+----------------+------+------+-------------+
//
// One address is seven entries:
//
//   0..5  callsign characters (A-Z, 0-9), each shifted left by one bit,
//         padded with 0x40 (a blank shifted)
//   6     SSID byte:   bit  7   6   5   4   3   2   1   0
//                          C/H  R   R  \----SSID----/   X
//         C/H  command bit on the destination (0x80), has-been-repeated bit
//              on a digipeater marked "*" (0x80), clear on the source
//         R    reserved, always set (0x60)
//         X    extension bit, set on the last address of the field only
//
// No FCS: under KISS the TNC adds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ax25_address.h"
#include "common/frame_capacity.h"
#include "common/text_writer.h"
#include "result.h"

constexpr std::size_t kAddressLength = 7;  // six callsign bytes and the SSID byte

constexpr std::uint8_t kKissDataCommand = 0x00;  // entry 0: data frame for TNC port 0
constexpr std::uint8_t kAx25ControlUi = 0x03;    // UI frame, poll/final clear
constexpr std::uint8_t kAx25PidVelmora = 0x77;   // the protocol Velmora elements travel under

// Bits of the SSID byte.
constexpr std::uint8_t kSsidMask = 0x1E;
constexpr std::uint8_t kSsidReservedBits = 0x60;
constexpr std::uint8_t kSsidCommandBit = 0x80;    // destination: command frame
constexpr std::uint8_t kSsidRepeatedBit = 0x80;   // digipeater: has been repeated
constexpr std::uint8_t kSsidExtensionBit = 0x01;  // last address of the field
constexpr std::uint8_t kCallsignPad = 0x40;       // a blank shifted left

// The KISS command byte and one AX.25 frame. Every entry at or beyond
// `length` is zero, as the frame image is defined: whatever looks past the
// length (a dump, a debugger, a reader that takes the whole buffer) sees
// zeros and never a longer frame sent before. A zero-initialised image is
// an empty one; a caller keeps one image from frame to frame, so that only
// the entries the last frame used need clearing.
struct FrameImage {
    std::uint8_t bytes[kFrameImageCapacity];
    std::size_t length;
};

// Builds the image of a UI frame from a header's addresses, each as
// ax25_read_address gives it, and the information bytes, taken by count
// (from outside the image): each address's `high_bit` as the high bit of
// its SSID byte (a digipeater's has-been-repeated mark), and the command
// bit on the destination. No text is read. kFailed, with the image left as
// it was, when there are more than 8 digipeaters or the information does
// not fit.
Result ax25_encode(const Ax25Header &header, const std::uint8_t *information,
                   std::size_t information_length, FrameImage *image);

// The same from the header fields of a TNC2 line, read first: `path`
// holds the digipeaters separated by commas ("" for none). Every address
// must be one that ax25_read_address accepts (a "*" only in the path), and
// there are at most 8 digipeaters. kFailed, with the image left as it
// was, when the header is not of that form or the information does not
// fit.
Result ax25_encode(const char *source, const char *destination, const char *path,
                   const std::uint8_t *information, std::size_t information_length,
                   FrameImage *image);

// The most addresses an image can hold.
constexpr std::size_t kAx25AddressesMax = kFrameImageCapacity / kAddressLength;

// A frame image read back: the KISS command byte, the addresses in frame
// order (destination, source, digipeaters), control, PID and information,
// which points into the decoded image.
struct Ax25Frame {
    std::uint8_t kiss_command;
    Ax25Address addresses[kAx25AddressesMax];
    std::size_t address_count;
    std::uint8_t control;
    std::uint8_t pid;
    const std::uint8_t *information;
    std::size_t information_length;
    const char *fault;  // why the image is not a frame, after kFailed
};

// Reads a frame image (the KISS command byte first): the address field up
// to the address whose extension bit is set, then control and PID. kFailed,
// with `frame->fault` saying why, when the image is no AX.25 frame on a KISS
// data channel.
Result ax25_decode(const std::uint8_t *image, std::size_t length, Ax25Frame *frame);

// One address as TNC2 text: the callsign, with bytes that are not printable
// (or a blank), and those TNC2 text keeps for itself ('>', ',', ':', '*',
// '-', and '\' which begins an escape), as \xNN, so that the text reads
// back as the bytes it came from; then "-SSID" unless it is 0; a
// digipeater's "*" is ax25_put_digipeater's.
void ax25_put_address(TextWriter *w, const Ax25Address &address);
void ax25_put_digipeater(TextWriter *w, const Ax25Address &address);

// The header of a decoded frame as TNC2 text, SOURCE>DESTINATION[,DIGI[*]...].
void ax25_put_header(TextWriter *w, const Ax25Frame &frame);
