// The position of an NMEA sentence in an APRS frame: the sentence cut into
// its fields, checked, and its coordinates read by the arithmetic of every
// text position.
#include "translate/nmea.h"

#include <cstdint>
#include <cstring>

#include "translate/position_fields.h"
#include "translate/refusal.h"

namespace {

// A sentence: '$', its fields separated by ',', then '*' and two
// hexadecimal digits of the checksum (the exclusive or of every byte
// between them) when it has one.
constexpr std::size_t kFieldsMax = 20;
constexpr std::size_t kChecksumDigits = 2;

struct Field {
    const char *text;
    std::size_t length;
};

// Each sentence: its name, and where its fields are: the latitude and its
// letter, then the longitude and its letter; how many fields it has at
// least (its name the first).
enum class Sentence : std::uint8_t { kRmc, kGga, kGll };
struct SentenceLayout {
    Sentence sentence;
    const char *name;
    std::size_t latitude;
    std::size_t fields_min;
};
constexpr SentenceLayout kLayouts[] = {
    {Sentence::kRmc, "GPRMC", 3, 10},
    {Sentence::kGga, "GPGGA", 2, 11},
    {Sentence::kGll, "GPGLL", 1, 5},
};
constexpr std::size_t kNameLength = 5;

// The fields after the sentence's name that say whether it has a fix.
constexpr std::size_t kRmcStatus = 2;
constexpr std::size_t kRmcSpeed = 7;
constexpr std::size_t kRmcCourse = 8;
constexpr std::size_t kGgaQuality = 6;
constexpr std::size_t kGllStatus = 6;

// A coordinate: 1 or 2 (latitude), 1 to 3 (longitude) digits of degrees,
// two of minutes, '.', and 1 to 9 decimals of the minutes (so that the
// minutes as a whole number of their last decimal is exact in a double).
constexpr std::size_t kMinuteDigits = 2;
constexpr std::size_t kDecimalsMax = 9;

constexpr int kCourseMax = 360;
constexpr std::size_t kSpeedDigitsMax = 4;

int hex_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool field_is(const Field &f, const char *text) {
    return f.length == std::strlen(text) && std::memcmp(f.text, text, f.length) == 0;
}

const SentenceLayout *layout_of(const char *information) {
    for (const SentenceLayout &layout : kLayouts) {
        if (information[0] == '$' && std::strncmp(information + 1, layout.name, kNameLength) == 0 &&
            information[1 + kNameLength] == ',') {
            return &layout;
        }
    }
    return nullptr;
}

// A coordinate's field and its letter's: kOk with the coordinate integer.
Result read_coordinate(const Field &value, const Field &letter, std::size_t field, bool latitude,
                       std::int32_t *out, Refusal *why) {
    const std::size_t degree_digits_max = latitude ? kLatitudeDegreeDigits : kLongitudeDegreeDigits;
    const int degrees_max = latitude ? 90 : 180;
    const char *point = static_cast<const char *>(std::memchr(value.text, '.', value.length));
    const std::size_t whole = point != nullptr ? static_cast<std::size_t>(point - value.text) : 0;
    const std::size_t decimals = point != nullptr ? value.length - whole - 1 : 0;
    if (point == nullptr || whole <= kMinuteDigits || whole > kMinuteDigits + degree_digits_max ||
        decimals == 0 || decimals > kDecimalsMax) {
        return refuse(why, Reason::kNmeaField, 0, static_cast<int>(field));
    }
    int degrees = 0;
    long long minutes = 0;  // in units of the last decimal
    long long unit = 1;
    for (std::size_t i = 0; i < value.length; ++i) {
        const char c = value.text[i];
        if (i == whole) {
            continue;
        }
        if (!is_digit(c)) {
            return refuse(why, Reason::kNmeaField, 0, static_cast<int>(field));
        }
        if (i < whole - kMinuteDigits) {
            degrees = degrees * 10 + (c - '0');
        } else {
            minutes = minutes * 10 + (c - '0');
            unit *= i > whole ? 10 : 1;
        }
    }
    const char *negative = latitude ? "S" : "W";
    if (!field_is(letter, latitude ? "N" : "E") && !field_is(letter, negative)) {
        return refuse(why, Reason::kNmeaField, 0, static_cast<int>(field + 1));
    }
    if (minutes >= 60 * unit) {
        return refuse(why, Reason::kNmeaField, 0, static_cast<int>(field));
    }
    const Reason beyond = latitude ? Reason::kLatitudeBeyond : Reason::kLongitudeBeyond;
    if (degrees > degrees_max || (degrees == degrees_max && minutes != 0)) {
        return refuse(why, beyond);
    }
    return coordinate_from_parts(degrees, static_cast<double>(minutes) / static_cast<double>(unit),
                                 field_is(letter, negative), beyond, out, why);
}

// A decimal number's field rounded to a whole number, half up; -1 when it
// is empty or no number.
int rounded(const Field &f) {
    std::size_t i = 0;
    int value = 0;
    while (i < f.length && is_digit(f.text[i])) {
        value = value * 10 + (f.text[i] - '0');
        ++i;
    }
    if (i == 0 || i > kSpeedDigitsMax) {
        return -1;
    }
    if (i == f.length) {
        return value;
    }
    if (f.text[i] != '.') {
        return -1;
    }
    for (std::size_t k = i + 1; k < f.length; ++k) {
        if (!is_digit(f.text[k])) {
            return -1;
        }
    }
    return value + (i + 1 < f.length && f.text[i + 1] >= '5' ? 1 : 0);
}

}  // namespace

bool is_nmea_position(const char *information) {
    return layout_of(information) != nullptr;
}

Result read_nmea_position(const char *information, AprsPosition *out, Refusal *why) {
    const SentenceLayout *layout = layout_of(information);
    if (layout == nullptr) {
        return refuse(why, Reason::kNmeaField, 0, 0);
    }
    const char *body = information + 1;
    std::size_t length = std::strlen(body);
    while (length > 0 && is_blank(body[length - 1])) {
        --length;
    }
    const char *star = static_cast<const char *>(std::memchr(body, '*', length));
    std::size_t data_length = length;
    if (star != nullptr) {
        data_length = static_cast<std::size_t>(star - body);
        int given = -1;
        if (length - data_length == 1 + kChecksumDigits && hex_value(star[1]) >= 0 &&
            hex_value(star[2]) >= 0) {
            given = hex_value(star[1]) * 16 + hex_value(star[2]);
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i < data_length; ++i) {
            sum ^= static_cast<unsigned char>(body[i]);
        }
        if (given < 0 || static_cast<unsigned>(given) != sum) {
            return refuse(why, Reason::kNmeaChecksum);
        }
    }
    Field fields[kFieldsMax];
    std::size_t count = 0;
    for (std::size_t at = 0; count < kFieldsMax;) {
        const char *comma =
            static_cast<const char *>(std::memchr(body + at, ',', data_length - at));
        const std::size_t end =
            comma != nullptr ? static_cast<std::size_t>(comma - body) : data_length;
        fields[count++] = Field{body + at, end - at};
        if (comma == nullptr) {
            break;
        }
        at = end + 1;
    }
    if (count < layout->fields_min) {
        return refuse(why, Reason::kNmeaField, 0, static_cast<int>(count));
    }
    bool fix = true;
    switch (layout->sentence) {
        case Sentence::kRmc:
            fix = field_is(fields[kRmcStatus], "A");
            break;
        case Sentence::kGga:
            fix = fields[kGgaQuality].length == 1 && fields[kGgaQuality].text[0] >= '1' &&
                  fields[kGgaQuality].text[0] <= '9';
            break;
        case Sentence::kGll:
            // The status is the seventh field, when the sentence has one.
            fix = count <= kGllStatus || field_is(fields[kGllStatus], "A");
            break;
    }
    if (!fix) {
        return refuse(why, Reason::kNmeaNoFix);
    }
    *out = AprsPosition{};
    const std::size_t at = layout->latitude;
    if (read_coordinate(fields[at], fields[at + 1], at, true, &out->position.latitude, why) !=
            Result::kOk ||
        read_coordinate(fields[at + 2], fields[at + 3], at + 2, false, &out->position.longitude,
                        why) != Result::kOk) {
        return Result::kFailed;
    }
    out->position.altitude = kElementAltitude;
    out->form = AprsForm::kNmea;
    out->comment = information + std::strlen(information);
    if (layout->sentence == Sentence::kRmc) {
        const int speed = rounded(fields[kRmcSpeed]);
        const int course = rounded(fields[kRmcCourse]);
        if (speed >= 0 && course <= kCourseMax) {
            out->has_course_speed = true;
            out->speed = speed;
            out->course = course == 0 ? kCourseMax : course < 0 ? 0 : course;
        }
    }
    return Result::kOk;
}
