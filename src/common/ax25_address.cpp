// The AX.25 address read from TNC2 text.
#include "common/ax25_address.h"

namespace {

constexpr int kSsidDigitsMax = 2;
constexpr int kSsidMax = 15;

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_callsign_character(char c) {
    return (c >= 'A' && c <= 'Z') || is_decimal_digit(c);
}

// Sets all three members, so nothing from an earlier problem remains, and returns kFailed so that
// a caller can refuse in one statement.
Result refuse(Ax25AddressProblem *problem, Ax25AddressFault fault, char byte = '\0',
              int number = 0) {
    problem->fault = fault;
    problem->byte = static_cast<unsigned char>(byte);
    problem->number = number;
    return Result::kFailed;
}

}  // namespace

Result ax25_read_address(const char *text, std::size_t length, bool digipeater,
                         Ax25Address *address, Ax25AddressProblem *problem) {
    const char *const end = text + length;
    const char *at = text;
    Ax25Address read{};
    for (; at < end && *at != '-' && *at != '*'; ++at) {
        // The length is tested before the character: a seventh character is reported as too long
        // even when it is also not allowed, as the blank in "N0CALL " is.
        if (read.callsign_length == kCallsignCharsMax) {
            return refuse(problem, Ax25AddressFault::kCallsignTooLong);
        }
        if (!is_callsign_character(*at)) {
            return refuse(problem, Ax25AddressFault::kCallsignCharacter, *at);
        }
        read.callsign[read.callsign_length++] = static_cast<std::uint8_t>(*at);
    }
    if (read.callsign_length == 0) {
        return refuse(problem, Ax25AddressFault::kEmpty);
    }
    if (at < end && *at == '-') {
        ++at;
        if (at == end || *at == '*') {
            return refuse(problem, Ax25AddressFault::kSsidMissing);
        }
        int digits = 0;
        int ssid = 0;
        for (; at < end && is_decimal_digit(*at); ++at, ++digits) {
            // From 999999 one more digit gives at most 9999999, which fits; later digits are
            // counted but not added, so 123456789 is reported as 1234567.
            if (ssid < 1000000) {  // a number to show, never one that overflows
                ssid = ssid * 10 + (*at - '0');
            }
        }
        // `at` is still before `end` here, because the check for a missing SSID has returned
        // otherwise, so the byte can be read.
        if (digits == 0) {
            return refuse(problem, Ax25AddressFault::kSsidCharacter, *at);
        }
        // Counts digits, not value: "05" is read as 5, but "007" is refused.
        if (digits > kSsidDigitsMax) {
            return refuse(problem, Ax25AddressFault::kSsidDigits, '\0', ssid);
        }
        if (ssid > kSsidMax) {
            return refuse(problem, Ax25AddressFault::kSsidAbove15, '\0', ssid);
        }
        if (at < end && *at != '*') {
            return refuse(problem, Ax25AddressFault::kSsidCharacter, *at);
        }
        read.ssid = ssid;
    }
    // The steps above stop only at the end or at a "*", so no other byte can be here.
    if (at < end) {  // a "*"
        if (!digipeater) {
            return refuse(problem, Ax25AddressFault::kMarkNotAllowed, '*');
        }
        read.high_bit = true;
        if (++at < end) {
            return refuse(problem, Ax25AddressFault::kAfterMark, *at);
        }
    }
    *address = read;
    problem->fault = Ax25AddressFault::kNone;
    return Result::kOk;
}
