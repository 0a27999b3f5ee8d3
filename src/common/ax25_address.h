// The AX.25 address as TNC2 text writes it, SOURCE>DESTINATION,DIGI*: the
// grammar both sides keep to. translate checks a line's header by it and
// link builds a frame from what it read, so it lies below both, and
// neither needs the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "result.h"

constexpr std::size_t kCallsignCharsMax = 6;
constexpr std::size_t kAx25DigipeatersMax = 8;

// One address: its callsign characters and SSID, and the high bit of its
// SSID byte (the command bit of a destination, the has-been-repeated bit
// of a digipeater). What ax25_read_address reads, what ax25_decode gives.
struct Ax25Address {
    std::uint8_t callsign[kCallsignCharsMax];  // characters, trailing blanks dropped
    std::size_t callsign_length;
    int ssid;
    bool high_bit;
};

// Why an address text is not one AX.25 can carry.
enum class Ax25AddressFault : std::uint8_t {
    kNone,
    kEmpty,              // no callsign
    kCallsignTooLong,    // a seventh callsign character
    kCallsignCharacter,  // `byte` in the callsign is not A-Z or 0-9
    kSsidMissing,        // nothing after the "-"
    kSsidCharacter,      // `byte` in the SSID is not 0-9
    kSsidDigits,         // the SSID `number` has more than two digits
    kSsidAbove15,        // the SSID `number` is above 15
    kMarkNotAllowed,     // a "*" on an address that is no digipeater
    kAfterMark,          // `byte` after the "*"
};

struct Ax25AddressProblem {
    Ax25AddressFault fault;
    unsigned char byte;  // the byte the fault names
    int number;          // the SSID the fault names
};

// Reads one address as TNC2 text writes it, the `length` bytes at `text`:
// a callsign of 1 to 6 characters A-Z or 0-9, then optionally "-" and an
// SSID of one or two digits, 0 to 15, and for a digipeater optionally "*"
// (the has-been-repeated mark). Nothing is changed or masked: anything
// else is refused. kFailed with `problem` saying why (the first fault from
// the left); `address` is set only after kOk.
Result ax25_read_address(const char *text, std::size_t length, bool digipeater,
                         Ax25Address *address, Ax25AddressProblem *problem);

// The addresses of one frame's header as they were read from its text:
// the source, the destination, and the digipeaters in path order, each
// with its "*" in `high_bit`. What the header check leaves for the
// encoder, so that no address is read twice.
struct Ax25Header {
    Ax25Address source;
    Ax25Address destination;
    Ax25Address digipeaters[kAx25DigipeatersMax];
    std::size_t digipeater_count;
};
