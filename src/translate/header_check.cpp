// The header that is sent: the options' fields in place of the line's, and
// every address read as AX.25 allows it, for the frame to be built from.
#include <cstring>

#include "common/ax25_address.h"
#include "translate/refusal.h"

namespace {

// Where an address stands; its faults are said by it.
enum class Role { kSource, kDestination, kPathEntry, kOptionPathEntry };

struct RoleReasons {
    Reason empty;
    Reason too_long;
};

RoleReasons reasons_of(Role role) {
    switch (role) {
        case Role::kSource:
            return {Reason::kSourceEmpty, Reason::kSourceTooLong};
        case Role::kDestination:
            return {Reason::kDestinationEmpty, Reason::kDestinationTooLong};
        case Role::kPathEntry:
        case Role::kOptionPathEntry:
            break;
    }
    return {Reason::kPathEntryEmpty, Reason::kPathEntryTooLong};
}

Reason reason_of(Ax25AddressFault fault, Role role) {
    switch (fault) {
        case Ax25AddressFault::kEmpty:
            return reasons_of(role).empty;
        case Ax25AddressFault::kCallsignTooLong:
            return reasons_of(role).too_long;
        case Ax25AddressFault::kCallsignCharacter:
            return Reason::kCallsignCharacter;
        case Ax25AddressFault::kSsidMissing:
            return Reason::kSsidMissing;
        case Ax25AddressFault::kSsidCharacter:
            return Reason::kSsidCharacter;
        case Ax25AddressFault::kSsidDigits:
            return Reason::kSsidDigits;
        case Ax25AddressFault::kSsidAbove15:
            return Reason::kSsidAbove15;
        case Ax25AddressFault::kMarkNotAllowed:
            return Reason::kMarkNotAllowed;
        case Ax25AddressFault::kAfterMark:
            return Reason::kAfterMark;
        case Ax25AddressFault::kNone:
            break;
    }
    return Reason::kNone;
}

// The length of an address's callsign: up to its "-" or "*".
std::size_t callsign_length(const char *text, std::size_t length) {
    std::size_t n = 0;
    while (n < length && text[n] != '-' && text[n] != '*') {
        ++n;
    }
    return n;
}

// True for the names with which APRS-IS marks how a packet came in:
// TCPIP, TCPXX and the q constructs (qAC, qAR, qAO, ...). They are no
// digipeaters and never go on the air.
bool is_internet_marker(const char *callsign, std::size_t length) {
    if (length == 3 && callsign[0] == 'q') {
        return callsign[1] >= 'A' && callsign[1] <= 'Z' &&
               ((callsign[2] >= 'A' && callsign[2] <= 'Z') ||
                (callsign[2] >= 'a' && callsign[2] <= 'z'));
    }
    return length == 5 &&
           (std::memcmp(callsign, "TCPIP", 5) == 0 || std::memcmp(callsign, "TCPXX", 5) == 0);
}

Result check_address(const char *text, std::size_t length, Role role, Ax25Address *address,
                     Refusal *why) {
    const bool entry = role == Role::kPathEntry || role == Role::kOptionPathEntry;
    const std::size_t name_length = callsign_length(text, length);
    if (entry && is_internet_marker(text, name_length)) {
        const Result refused = refuse(why, role == Role::kPathEntry ? Reason::kInternetPathEntry
                                                                    : Reason::kInternetPathOption);
        if (why != nullptr) {
            std::memcpy(why->name, text, name_length);  // at most 5 characters
            why->name[name_length] = '\0';
        }
        return refused;
    }
    Ax25AddressProblem problem;
    if (ax25_read_address(text, length, role == Role::kPathEntry, address, &problem) !=
        Result::kOk) {
        return refuse(why, reason_of(problem.fault, role), problem.byte, problem.number);
    }
    return Result::kOk;
}

// A digipeater list, comma-separated: at most 8 addresses, read into
// `header`'s digipeaters.
Result check_path(const char *path, Role role, Ax25Header *header, Refusal *why) {
    std::size_t &count = header->digipeater_count;
    count = 0;
    for (const char *entry = path;;) {
        if (count == kAx25DigipeatersMax) {
            return refuse(why, Reason::kTooManyDigipeaters);
        }
        const char *comma = std::strchr(entry, ',');
        const std::size_t length =
            comma != nullptr ? static_cast<std::size_t>(comma - entry) : std::strlen(entry);
        if (check_address(entry, length, role, &header->digipeaters[count], why) != Result::kOk) {
            return Result::kFailed;
        }
        ++count;
        if (comma == nullptr) {
            return Result::kOk;
        }
        entry = comma + 1;
    }
}

// An option's field in place of the line's. The option was checked when
// it was read, so it fits; one that would not is refused, never cut.
Result put_field(const char *text, char *field, std::size_t capacity, Reason too_long,
                 Refusal *why) {
    const std::size_t length = std::strlen(text);
    if (length >= capacity) {
        return refuse(why, too_long);
    }
    std::memcpy(field, text, length + 1);
    return Result::kOk;
}

}  // namespace

namespace {

// The callsigns that examples and fresh configurations stand in with: no
// station may send under them (--source is the operator's own callsign).
constexpr const char *kPlaceholderCallsigns[] = {"N0CALL", "NOCALL", "MYCALL"};

Result refuse_placeholder(const Ax25Address &source, Refusal *why) {
    for (const char *placeholder : kPlaceholderCallsigns) {
        if (source.callsign_length == std::strlen(placeholder) &&
            std::memcmp(source.callsign, placeholder, source.callsign_length) == 0) {
            if (why != nullptr) {
                *why = Refusal{};
                why->reason = Reason::kPlaceholderCallsign;
                std::memcpy(why->name, placeholder, source.callsign_length + 1);
            }
            return Result::kFailed;
        }
    }
    return Result::kOk;
}

}  // namespace

Result check_header_option(const char *text, HeaderField field, Refusal *why) {
    Ax25Header read;
    switch (field) {
        case HeaderField::kSource:
            if (check_address(text, std::strlen(text), Role::kSource, &read.source, why) !=
                Result::kOk) {
                return Result::kFailed;
            }
            return refuse_placeholder(read.source, why);
        case HeaderField::kDestination:
            return check_address(text, std::strlen(text), Role::kDestination, &read.destination,
                                 why);
        case HeaderField::kPath:
            break;
    }
    // Every address of a path that passes fits the path field: 8 of at
    // most 9 characters and 7 commas.
    return *text == '\0' ? Result::kOk : check_path(text, Role::kOptionPathEntry, &read, why);
}

Result check_header(ReportFields *fields, const HeaderOverride &header, Refusal *why) {
    // An override's field is read by the rules of its option, which it
    // passed; the line's by the rules of a line.
    Ax25Header *const sent = &fields->addresses;
    if (header.source != nullptr && put_field(header.source, fields->source, sizeof fields->source,
                                              Reason::kSourceTooLong, why) != Result::kOk) {
        return Result::kFailed;
    }
    if (check_address(fields->source, std::strlen(fields->source), Role::kSource, &sent->source,
                      why) != Result::kOk) {
        return Result::kFailed;
    }
    if (header.destination != nullptr &&
        put_field(header.destination, fields->destination, sizeof fields->destination,
                  Reason::kDestinationTooLong, why) != Result::kOk) {
        return Result::kFailed;
    }
    if (check_address(fields->destination, std::strlen(fields->destination), Role::kDestination,
                      &sent->destination, why) != Result::kOk) {
        return Result::kFailed;
    }
    if (header.path != nullptr) {
        fields->has_path = *header.path != '\0';
        if (put_field(header.path, fields->path, sizeof fields->path, Reason::kTooManyDigipeaters,
                      why) != Result::kOk) {
            return Result::kFailed;
        }
    }
    sent->digipeater_count = 0;
    if (!fields->has_path) {
        return Result::kOk;
    }
    return check_path(fields->path,
                      header.path != nullptr ? Role::kOptionPathEntry : Role::kPathEntry, sent,
                      why);
}
