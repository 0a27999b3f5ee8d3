// An ordinary APRS report decoded for the monitor: the positions (read by
// the same rules and arithmetic as the element's), Mic-E, objects and
// items, and the kind of every other report.
#include <cmath>
#include <cstring>

#include "translate/position_fields.h"
#include "translate/refusal.h"
#include "translate/report_type.h"
#include "translate/translate.h"

namespace {

constexpr std::size_t kTimestampWidth = 7;

// Uncompressed course and speed, "CCC/SSS" after the symbol code.
constexpr std::size_t kCourseSpeedWidth = 7;

// Object: ';', the name, '*' (live) or '_' (killed), the timestamp, then a
// position whose type character is the timestamp's last.
constexpr std::size_t kObjectMarkAt = 1 + kAprsNameCharsMax;
constexpr std::size_t kObjectPositionAt = kObjectMarkAt + kTimestampWidth;
// Item: ')', a name of 3 to 9 characters, '!' (live) or '_' (killed),
// then a position whose type character is the mark.
constexpr std::size_t kItemNameCharsMin = 3;

// Mic-E: six destination characters; after the type byte the longitude's
// degrees, minutes and hundredths, the speed and course's three bytes, the
// symbol code and table, each byte its value plus 28.
constexpr std::size_t kMicEDestinationChars = 6;
constexpr std::size_t kMicEDataLength = 9;
constexpr int kMicEBias = 28;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_printable(char c) {
    return c >= ' ' && c <= '~';
}

// The number of `width` digits at `text`, or -1 when one is not a digit.
int read_digits(const char *text, std::size_t width) {
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        if (!is_digit(text[i])) {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A position at `base` (a type character, a timestamp's last character or
// an item's mark) into the record, with what follows its coordinates.
Result read_position(const char *base, AprsPosition *out, Refusal *why) {
    PositionFields f{};
    if (read_position_fields(base, std::strlen(base), &f, why) != Result::kOk) {
        return Result::kFailed;
    }
    out->position = Position{f.latitude, f.longitude, kElementAltitude};
    out->form = f.compressed ? AprsForm::kCompressed : AprsForm::kUncompressed;
    out->symbol_table = f.symbol_code != '\0' ? f.symbol_table : '\0';
    out->symbol_code = f.symbol_code;
    out->comment = f.after;
    if (f.compressed) {
        // Course and speed unless the pair is blank, a range, or (by the
        // compression type byte) an altitude.
        const char *cs = f.extension;
        if (cs != nullptr && cs[0] >= '!' && cs[0] <= 'z' && cs[1] >= '!' && cs[1] <= '{' &&
            ((cs[2] - '!') & 0x18) != 0x10) {
            out->has_course_speed = true;
            out->course = (cs[0] - '!') * 4;
            out->speed = static_cast<int>(std::lround(std::pow(1.08, cs[1] - '!') - 1));
        }
        return Result::kOk;
    }
    // "CCC/SSS"; under the weather symbol the pair is the wind's.
    const char *ext = f.after;
    if (f.symbol_code != '_' && std::strlen(ext) >= kCourseSpeedWidth && ext[3] == '/') {
        const int course = read_digits(ext, 3);
        const int speed = read_digits(ext + 4, 3);
        if (course >= 0 && course <= 360 && speed >= 0) {
            out->has_course_speed = true;
            out->course = course;
            out->speed = speed;
            out->comment = ext + kCourseSpeedWidth;
        }
    }
    return Result::kOk;
}

// One destination character of a Mic-E report: its latitude digit (' ' for
// an ambiguous one), whether its message bit is set, and whether it is
// custom ('A'-'K') and whether it is of the upper set ('P'-'Z', which
// says north, +100 and west in places 4 to 6).
struct MicEDigit {
    char digit;
    bool bit;
    bool custom;
    bool upper;
};

Result mic_e_digit(char c, std::size_t place, MicEDigit *out, Refusal *why) {
    const bool message_place = place < 3;
    if (c >= '0' && c <= '9') {
        *out = {c, false, false, false};
    } else if (c == 'L') {
        *out = {' ', false, false, false};
    } else if (c >= 'P' && c <= 'Y') {
        *out = {static_cast<char>('0' + (c - 'P')), true, false, true};
    } else if (c == 'Z') {
        *out = {' ', true, false, true};
    } else if (message_place && c >= 'A' && c <= 'J') {
        *out = {static_cast<char>('0' + (c - 'A')), true, true, false};
    } else if (message_place && c == 'K') {
        *out = {' ', true, true, false};
    } else {
        return refuse_byte(why, Reason::kMicEDestination, c);
    }
    return Result::kOk;
}

Result read_mic_e(const char *information, const char *destination, AprsReport *r, Refusal *why) {
    if (std::strlen(destination) < kMicEDestinationChars) {
        return refuse_byte(why, Reason::kMicEDestination, destination[std::strlen(destination)]);
    }
    MicEDigit digits[kMicEDestinationChars];
    for (std::size_t i = 0; i < kMicEDestinationChars; ++i) {
        if (mic_e_digit(destination[i], i, &digits[i], why) != Result::kOk) {
            return Result::kFailed;
        }
    }
    // DDMM.hhN, as an uncompressed report writes it.
    char latitude[] = "DDMM.hhN";
    constexpr std::size_t kLatitudeDigitAt[] = {0, 1, 2, 3, 5, 6};
    for (std::size_t i = 0; i < kMicEDestinationChars; ++i) {
        latitude[kLatitudeDigitAt[i]] = digits[i].digit;
    }
    latitude[7] = digits[3].upper ? 'N' : 'S';
    const char *data = information + 1;
    if (std::strlen(data) < kMicEDataLength - 1) {
        return refuse(why, Reason::kTooShort);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte < kMicEBias || byte > 0x7F) {
            return refuse_byte(why, Reason::kMicEInformation, data[i]);
        }
    }
    int degrees = data[0] - kMicEBias + (digits[4].upper ? 100 : 0);
    if (degrees >= 180 && degrees <= 189) {
        degrees -= 80;
    } else if (degrees >= 190 && degrees <= 199) {
        degrees -= 190;
    }
    int minutes = data[1] - kMicEBias;
    if (minutes >= 60) {
        minutes -= 60;
    }
    const int hundredths = data[2] - kMicEBias;
    if (degrees > 179 || minutes > 59 || hundredths > 99) {
        return refuse_byte(why, Reason::kMicEInformation,
                           data[degrees > 179  ? 0
                                : minutes > 59 ? 1
                                               : 2]);
    }
    char longitude[] = "DDDMM.hhE";
    longitude[0] = static_cast<char>('0' + degrees / 100);
    longitude[1] = static_cast<char>('0' + degrees / 10 % 10);
    longitude[2] = static_cast<char>('0' + degrees % 10);
    longitude[3] = static_cast<char>('0' + minutes / 10);
    longitude[4] = static_cast<char>('0' + minutes % 10);
    longitude[6] = static_cast<char>('0' + hundredths / 10);
    longitude[7] = static_cast<char>('0' + hundredths % 10);
    longitude[8] = digits[5].upper ? 'W' : 'E';
    AprsPosition &p = r->position;
    if (read_coordinate_text(latitude, true, &p.position.latitude, why) != Result::kOk ||
        read_coordinate_text(longitude, false, &p.position.longitude, why) != Result::kOk) {
        return Result::kFailed;
    }
    p.position.altitude = kElementAltitude;
    p.form = AprsForm::kMicE;
    const int sp = data[3] - kMicEBias;
    const int dc = data[4] - kMicEBias;
    const int se = data[5] - kMicEBias;
    int speed = sp * 10 + dc / 10;
    int course = dc % 10 * 100 + se;
    if (speed >= 800) {
        speed -= 800;
    }
    if (course >= 400) {
        course -= 400;
    }
    p.has_course_speed = true;
    p.course = course;
    p.speed = speed;
    p.symbol_code = data[6];
    p.symbol_table = data[7];
    p.comment = data + kMicEDataLength - 1;
    // The three message bits, A B C from the left: 111 is M0 (C0), 000
    // the emergency; custom when any of them is.
    const int bits = (digits[0].bit ? 4 : 0) | (digits[1].bit ? 2 : 0) | (digits[2].bit ? 1 : 0);
    const bool custom = digits[0].custom || digits[1].custom || digits[2].custom;
    r->mic_e_number = 7 - bits;
    r->mic_e_message = bits == 0 ? MicEMessage::kEmergency
                       : custom  ? MicEMessage::kCustom
                                 : MicEMessage::kStandard;
    r->type = AprsType::kMicE;
    r->has_position = true;
    return Result::kOk;
}

// The name at `name`, `length` characters, printable, trailing blanks
// dropped, into the record.
Result take_name(const char *name, std::size_t length, AprsReport *r, Refusal *why) {
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_printable(name[i])) {
            return refuse(why, Reason::kNamedPosition);
        }
    }
    while (length > 0 && name[length - 1] == ' ') {
        --length;
    }
    if (length == 0) {
        return refuse(why, Reason::kNamedPosition);
    }
    std::memcpy(r->name, name, length);
    r->name[length] = '\0';
    return Result::kOk;
}

Result read_object(const char *information, AprsReport *r, Refusal *why) {
    const std::size_t length = std::strlen(information);
    if (length <= kObjectPositionAt) {
        return refuse(why, Reason::kTooShort);
    }
    const char mark = information[kObjectMarkAt];
    if ((mark != '*' && mark != '_') ||
        take_name(information + 1, kAprsNameCharsMax, r, why) != Result::kOk) {
        return refuse(why, Reason::kNamedPosition);
    }
    r->type = AprsType::kObject;
    r->killed = mark == '_';
    if (read_position(information + kObjectPositionAt, &r->position, why) != Result::kOk) {
        return Result::kFailed;
    }
    r->has_position = true;
    return Result::kOk;
}

Result read_item(const char *information, AprsReport *r, Refusal *why) {
    const char *name = information + 1;
    std::size_t n = 0;
    while (n <= kAprsNameCharsMax && name[n] != '\0' && name[n] != '!' && name[n] != '_') {
        ++n;
    }
    if (n < kItemNameCharsMin || n > kAprsNameCharsMax || name[n] == '\0' ||
        take_name(name, n, r, why) != Result::kOk) {
        return refuse(why, Reason::kNamedPosition);
    }
    r->type = AprsType::kItem;
    r->killed = name[n] == '_';
    if (read_position(name + n, &r->position, why) != Result::kOk) {
        return Result::kFailed;
    }
    r->has_position = true;
    return Result::kOk;
}

}  // namespace

Result decode_aprs_report(const char *information, const char *destination, AprsReport *r,
                          Refusal *why) {
    *r = AprsReport{};
    r->kind = Reason::kNone;
    switch (information[0]) {
        case kTypePosition:
            if (information[1] == '!') {
                break;  // an Ultimeter's weather data
            }
            [[fallthrough]];
        case kTypePositionMessaging:
            r->type = AprsType::kPosition;
            if (read_position(information, &r->position, why) != Result::kOk) {
                return Result::kFailed;
            }
            r->has_position = true;
            return Result::kOk;
        case kTypeTimestampedPosition:
        case kTypeTimestampedPositionMessaging:
            r->type = AprsType::kPosition;
            if (std::strlen(information) <= kTimestampWidth) {
                return refuse(why, Reason::kTooShort);
            }
            if (read_position(information + kTimestampWidth, &r->position, why) != Result::kOk) {
                return Result::kFailed;
            }
            r->has_position = true;
            return Result::kOk;
        case '`':
        case '\'':
            r->type = AprsType::kMicE;
            return read_mic_e(information, destination, r, why);
        case ';':
            r->type = AprsType::kObject;
            return read_object(information, r, why);
        case ')':
            r->type = AprsType::kItem;
            return read_item(information, r, why);
        default:
            break;
    }
    r->type = AprsType::kOther;
    r->kind = aprs_report_kind(information);
    r->text =
        information[0] == '\0' || r->kind == Reason::kUnknownType ? information : information + 1;
    return Result::kOk;
}
