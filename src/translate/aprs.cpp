// An ordinary APRS report decoded for the monitor: the positions (read by
// the same rules and arithmetic as the element's, and then as the protocol
// reference reads them: ambiguity, the !DAO! extension, overlays, the
// rules a position of the reference must keep), Mic-E, objects and items,
// NMEA sentences, and the kind of every other report.
#include <cmath>
#include <cstring>

#include "translate/nmea.h"
#include "translate/position_fields.h"
#include "translate/refusal.h"
#include "translate/report_type.h"
#include "translate/translate.h"

namespace {

constexpr std::size_t kTimestampWidth = 7;

// Uncompressed course and speed, "CCC/SSS" after the symbol code.
constexpr std::size_t kCourseSpeedWidth = 7;
constexpr int kCourseMax = 360;

// Object: ';', the name, '*' (live) or '_' (killed), the timestamp, then a
// position whose type character is the timestamp's last.
constexpr std::size_t kObjectMarkAt = 1 + kAprsNameCharsMax;
constexpr std::size_t kObjectPositionAt = kObjectMarkAt + kTimestampWidth;
// Item: ')', a name of 3 to 9 characters, '!' (live) or '_' (killed),
// then a position whose type character is the mark.

// Mic-E: six destination characters; after the type byte the longitude's
// degrees, minutes and hundredths, the speed and course's three bytes, the
// symbol code and table, each byte its value plus 28. The longitude's
// degrees byte is 38 to 127 (10 to 99, or with the destination's offset
// 100 to 179, and 0 to 9 and 100 to 109 above 117); its minutes byte 38 to
// 97 (10 to 59, and 0 to 9 as 60 to 69); every other byte 28 to 127.
constexpr std::size_t kMicEDestinationChars = 6;
constexpr std::size_t kMicEDataLength = 9;
constexpr int kMicEBias = 28;
constexpr int kMicEByteMax = 0x7F;
constexpr int kMicEDegreesByteMin = kMicEBias + 10;
constexpr int kMicEMinutesByteMax = kMicEBias + 69;

// The !DAO! extension anywhere in a position's comment (APRS 1.2): '!', the
// datum byte, the latitude's and the longitude's added precision, '!'. An
// upper-case datum gives a third digit of the minutes each; a lower-case
// one a base-91 digit each ('!' to '{'), 91 steps of a hundredth of a
// minute; blanks give the datum alone.
constexpr std::size_t kDaoLength = 5;
constexpr int kDaoDecimalSteps = 10;
constexpr int kDaoBase91Steps = 91;
constexpr int kHundredthsPerMinute = 100;

bool is_printable(char c) {
    return c >= ' ' && c <= '~';
}

bool is_base91(char c) {
    return c >= '!' && c <= '{';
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

// A symbol's code: '!' to '}', of which '|' is reserved (and '~', past it).
Result check_symbol_code(char code, Refusal *why) {
    if (code == '|' || code == '~') {
        return refuse_byte(why, Reason::kSymbolReserved, code);
    }
    if (code < '!' || code > '}') {
        return refuse_byte(why, Reason::kSymbolCode, code);
    }
    return Result::kOk;
}

// The symbol of an uncompressed or Mic-E position: the primary table '/',
// the alternate '\', or the alternate with an overlay, A-Z or 0-9.
Result check_symbol(char table, char code, Refusal *why) {
    if (table != '/' && table != '\\' && !(table >= 'A' && table <= 'Z') && !is_digit(table)) {
        return refuse_byte(why, Reason::kSymbolTable, table);
    }
    return check_symbol_code(code, why);
}

// The minutes' digit places of a coordinate text after its degrees: MM.hh.
constexpr std::size_t kMinutePlaces[] = {0, 1, 3, 4};
constexpr std::size_t kMinutePlacesCount = sizeof kMinutePlaces / sizeof kMinutePlaces[0];

// How many of the minutes' digits are blanks (which a checked text has
// only from the right): the position's ambiguity, 0 to 4.
std::size_t ambiguity_of(const char *text, std::size_t degree_digits) {
    std::size_t level = 0;
    for (const std::size_t place : kMinutePlaces) {
        level += text[degree_digits + place] == ' ' ? 1 : 0;
    }
    return level;
}

// The middle of the box an ambiguity of `level` leaves: the last `level`
// minutes' digits, blanks or not, become the box's half (30' for the tens
// of minutes, else 5 of the place) and zeros. At the largest degrees the
// box's only place on the globe is its corner.
void put_middle(char *text, std::size_t degree_digits, bool at_largest_degrees, std::size_t level) {
    for (std::size_t k = kMinutePlacesCount - level; k < kMinutePlacesCount; ++k) {
        const bool first = k == kMinutePlacesCount - level;
        char digit = '0';
        if (first && !at_largest_degrees) {
            digit = k == 0 ? '3' : '5';
        }
        text[degree_digits + kMinutePlaces[k]] = digit;
    }
}

// The last well-formed !DAO! in `comment` with added digits: the
// latitude's and the longitude's steps and how many steps a hundredth of
// a minute has; false when there is none.
struct Dao {
    int latitude_steps;
    int longitude_steps;
    int steps_per_hundredth;
};

bool find_dao(const char *comment, Dao *out) {
    bool found = false;
    const std::size_t length = std::strlen(comment);
    for (std::size_t i = 0; i + kDaoLength <= length; ++i) {
        const char *d = comment + i;
        if (d[0] != '!' || d[4] != '!') {
            continue;
        }
        if (d[1] >= 'A' && d[1] <= 'Z' && is_digit(d[2]) && is_digit(d[3])) {
            *out = {d[2] - '0', d[3] - '0', kDaoDecimalSteps};
            found = true;
        } else if (d[1] >= 'a' && d[1] <= 'z' && is_base91(d[2]) && is_base91(d[3])) {
            *out = {d[2] - '!', d[3] - '!', kDaoBase91Steps};
            found = true;
        } else if (is_base91(d[1]) && d[2] == ' ' && d[3] == ' ') {
            found = false;  // the last is the datum alone: no digit added
        }
    }
    return found;
}

// One coordinate text with the DAO's steps added to its minutes: degrees
// plus (hundredths of minutes * steps + added) / (100 * steps) minutes, the
// one division exact to its rounding on every platform.
Result coordinate_with_dao(const char *text, std::size_t degree_digits, int degrees_max,
                           char negative_letter, int added, int steps, Reason beyond,
                           std::int32_t *out, Refusal *why) {
    const int degrees = read_digits(text, degree_digits);
    const char *m = text + degree_digits;
    const int hundredths = read_digits(m, 2) * kHundredthsPerMinute + read_digits(m + 3, 2);
    const long long numerator = static_cast<long long>(hundredths) * steps + added;
    if (degrees == degrees_max && numerator != 0) {
        return refuse(why, beyond);
    }
    const double minutes =
        static_cast<double>(numerator) / static_cast<double>(kHundredthsPerMinute * steps);
    return coordinate_from_parts(degrees, minutes, text[degree_digits + 5] == negative_letter,
                                 beyond, out, why);
}

// The position of an uncompressed or Mic-E report from its coordinate
// texts (each already checked), as the reference reads it: with ambiguity,
// the middle of the box the latitude's blanks leave, in both coordinates
// (a longitude with more blanks than the latitude is refused); else with
// the DAO's digits when its comment has one; else as the texts say.
Result read_reference_position(const char *latitude_text, const char *longitude_text,
                               const char *comment, Position *out, Refusal *why) {
    const std::size_t level = ambiguity_of(latitude_text, kLatitudeDegreeDigits);
    if (ambiguity_of(longitude_text, kLongitudeDegreeDigits) > level) {
        return refuse(why, Reason::kLongitudeBlanks);
    }
    char latitude[kLatitudeTextLength + 1];
    char longitude[kLongitudeTextLength + 1];
    std::memcpy(latitude, latitude_text, kLatitudeTextLength);
    latitude[kLatitudeTextLength] = '\0';
    std::memcpy(longitude, longitude_text, kLongitudeTextLength);
    longitude[kLongitudeTextLength] = '\0';
    out->altitude = kElementAltitude;
    Dao dao{};
    if (level == 0 && find_dao(comment, &dao)) {
        return coordinate_with_dao(latitude, kLatitudeDegreeDigits, 90, 'S', dao.latitude_steps,
                                   dao.steps_per_hundredth, Reason::kLatitudeBeyond, &out->latitude,
                                   why) == Result::kOk &&
                       coordinate_with_dao(longitude, kLongitudeDegreeDigits, 180, 'W',
                                           dao.longitude_steps, dao.steps_per_hundredth,
                                           Reason::kLongitudeBeyond, &out->longitude,
                                           why) == Result::kOk
                   ? Result::kOk
                   : Result::kFailed;
    }
    if (level > 0) {
        put_middle(latitude, kLatitudeDegreeDigits,
                   read_digits(latitude, kLatitudeDegreeDigits) == 90, level);
        put_middle(longitude, kLongitudeDegreeDigits,
                   read_digits(longitude, kLongitudeDegreeDigits) == 180, level);
    }
    return read_coordinate_text(latitude, true, &out->latitude, why) == Result::kOk &&
                   read_coordinate_text(longitude, false, &out->longitude, why) == Result::kOk
               ? Result::kOk
               : Result::kFailed;
}

// A position at `base` (a type character, a timestamp's last character or
// an item's mark) into the record, with what follows its coordinates.
Result read_position(const char *base, AprsPosition *out, Refusal *why) {
    const std::size_t length = std::strlen(base);
    PositionFields f{};
    if (read_position_fields(base, length, &f, why) != Result::kOk) {
        return Result::kFailed;
    }
    out->symbol_table = f.symbol_table;
    out->symbol_code = f.symbol_code;
    out->comment = f.after;
    if (f.compressed) {
        if (length < 1 + kCompressedPositionChars) {
            return refuse(why, Reason::kCompressedTooShort);
        }
        if (check_symbol_code(f.symbol_code, why) != Result::kOk) {
            return Result::kFailed;
        }
        out->form = AprsForm::kCompressed;
        out->position = Position{f.latitude, f.longitude, kElementAltitude};
        if (f.symbol_table >= 'a' && f.symbol_table <= 'j') {
            out->symbol_table = static_cast<char>('0' + (f.symbol_table - 'a'));  // overlay 0-9
        }
        // Course and speed unless the pair is blank, a range, or (by the
        // compression type byte) an altitude. A course of 0 is north.
        const char *cs = f.extension;
        if (cs[0] >= '!' && cs[0] <= 'z' && cs[1] >= '!' && cs[1] <= '{' &&
            ((cs[2] - '!') & 0x18) != 0x10) {
            out->has_course_speed = true;
            out->course = cs[0] == '!' ? kCourseMax : (cs[0] - '!') * 4;
            out->speed = static_cast<int>(std::lround(std::pow(1.08, cs[1] - '!') - 1));
        }
        return Result::kOk;
    }
    if (check_symbol(f.symbol_table, f.symbol_code, why) != Result::kOk) {
        return Result::kFailed;
    }
    out->form = AprsForm::kUncompressed;
    // "CCC/SSS"; under the weather symbol the pair is the wind's.
    const char *ext = f.after;
    if (f.symbol_code != '_' && std::strlen(ext) >= kCourseSpeedWidth && ext[3] == '/') {
        const int course = read_digits(ext, 3);
        const int speed = read_digits(ext + 4, 3);
        if (course >= 0 && course <= kCourseMax && speed >= 0) {
            out->has_course_speed = true;
            out->course = course;
            out->speed = speed;
            out->comment = ext + kCourseSpeedWidth;
        }
    }
    return read_reference_position(f.latitude_text, f.longitude_text, f.after, &out->position, why);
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

// The message of the three message bits, A B C from the left: 111 is M0
// (C0), 000 the emergency; custom when every bit set is, unknown when
// standard and custom bits are mixed.
void take_mic_e_message(const MicEDigit *digits, AprsReport *r) {
    int bits = 0;
    bool custom = false;
    bool standard = false;
    for (std::size_t i = 0; i < 3; ++i) {
        bits = bits << 1 | (digits[i].bit ? 1 : 0);
        custom = custom || (digits[i].bit && digits[i].custom);
        standard = standard || (digits[i].bit && !digits[i].custom);
    }
    r->mic_e_message = bits == 0            ? MicEMessage::kEmergency
                       : custom && standard ? MicEMessage::kUnknown
                       : custom             ? MicEMessage::kCustom
                                            : MicEMessage::kStandard;
    r->mic_e_number = r->mic_e_message == MicEMessage::kUnknown ? 7 : 7 - bits;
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
        const int low = i == 0 || i == 1 ? kMicEDegreesByteMin : kMicEBias;
        const int high = i == 1 ? kMicEMinutesByteMax : kMicEByteMax;
        if (byte < low || byte > high) {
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
    const char *comment = data + kMicEDataLength - 1;
    if (read_coordinate_text(latitude, true, &p.position.latitude, why) != Result::kOk ||
        read_coordinate_text(longitude, false, &p.position.longitude, why) != Result::kOk ||
        read_reference_position(latitude, longitude, comment, &p.position, why) != Result::kOk) {
        return Result::kFailed;
    }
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
    if (course > kCourseMax) {
        return refuse(why, Reason::kMicECourse, 0, course);
    }
    if (check_symbol(data[7], data[6], why) != Result::kOk) {
        return Result::kFailed;
    }
    p.has_course_speed = true;
    p.course = course;
    p.speed = speed;
    p.symbol_code = data[6];
    p.symbol_table = data[7];
    p.comment = comment;
    take_mic_e_message(digits, r);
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

// An object's timestamp: six digits and 'z' (day, hour, minute, UTC), '/'
// (the same, local) or 'h' (hour, minute, second, UTC), each in its range.
bool is_timestamp(const char *t) {
    const int first = read_digits(t, 2);
    const int second = read_digits(t + 2, 2);
    const int third = read_digits(t + 4, 2);
    if (first < 0 || second < 0 || third < 0) {
        return false;
    }
    switch (t[6]) {
        case 'z':
        case '/':
            return first >= 1 && first <= 31 && second <= 23 && third <= 59;
        case 'h':
            return first <= 23 && second <= 59 && third <= 59;
        default:
            return false;
    }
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
    if (!is_timestamp(information + kObjectMarkAt + 1)) {
        return refuse(why, Reason::kObjectTimestamp);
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
    // The name ends at the first '!' or '_' within its longest and the mark.
    const char *name = information + 1;
    std::size_t n = 0;
    while (n < kAprsNameCharsMax + 1 && name[n] != '\0' && name[n] != '!' && name[n] != '_') {
        ++n;
    }
    const bool marked = name[n] == '!' || name[n] == '_';
    if (!marked || n < kItemNameCharsMin || n > kAprsNameCharsMax ||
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

// Text of no known type whose first "!" within its first 40 characters
// begins a position that reads: that position. kFailed when it has none.
Result read_position_after_text(const char *information, AprsReport *r) {
    const std::size_t length = std::strlen(information);
    const void *mark = std::memchr(information, kTypePosition,
                                   length < kPositionMarkWithin ? length : kPositionMarkWithin);
    AprsPosition p{};
    if (mark == nullptr ||
        read_position(static_cast<const char *>(mark), &p, nullptr) != Result::kOk) {
        return Result::kFailed;
    }
    r->type = AprsType::kPosition;
    r->position = p;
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
        case '$':
            if (is_nmea_position(information)) {
                r->type = AprsType::kPosition;
                if (read_nmea_position(information, &r->position, why) != Result::kOk) {
                    return Result::kFailed;
                }
                r->has_position = true;
                return Result::kOk;
            }
            break;
        default:
            break;
    }
    r->kind = aprs_report_kind(information);
    if (r->kind == Reason::kUnknownType &&
        read_position_after_text(information, r) == Result::kOk) {
        r->kind = Reason::kNone;
        return Result::kOk;
    }
    r->type = AprsType::kOther;
    r->text =
        information[0] == '\0' || r->kind == Reason::kUnknownType ? information : information + 1;
    return Result::kOk;
}
