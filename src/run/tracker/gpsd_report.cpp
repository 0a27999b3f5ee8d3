// gpsd's JSON reports: a strict reader of one line, keeping only what the
// tracker uses.
#include "run/tracker/gpsd_report.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

struct Cursor {
    const char *at;
    const char *end;
};

// What a field held, as far as the tracker cares.
enum class Seen { kAbsent, kNumber, kString, kTrue, kOther };

struct Field {
    Seen seen;
    double number;     // after kNumber
    const char *text;  // after kString: its bytes between the quotes, escapes as written
    std::size_t length;
};

// The fields of one object that are read: at the top, those of a TPV or SKY
// report; in an entry of "satellites", "used".
struct Fields {
    Field klass;
    Field mode;
    Field lat;
    Field lon;
    Field speed;
    Field track;
    Field used_count;  // "uSat"
    Field used;        // a satellite's "used"
    bool has_satellites;
    int satellites_marked_used;
};

void skip_blanks(Cursor *c) {
    while (c->at < c->end &&
           (*c->at == ' ' || *c->at == '\t' || *c->at == '\n' || *c->at == '\r')) {
        ++c->at;
    }
}

bool take(Cursor *c, char expected) {
    skip_blanks(c);
    if (c->at < c->end && *c->at == expected) {
        ++c->at;
        return true;
    }
    return false;
}

bool is_hex(char h) {
    return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
}

// A string, the opening quote next: its bytes between the quotes, escapes
// checked but left as written (no name or value the tracker reads has one).
Result read_string(Cursor *c, Field *field) {
    if (!take(c, '"')) {
        return Result::kFailed;
    }
    const char *start = c->at;
    while (c->at < c->end) {
        const auto byte = static_cast<unsigned char>(*c->at);
        if (byte == '"') {
            field->seen = Seen::kString;
            field->text = start;
            field->length = static_cast<std::size_t>(c->at - start);
            ++c->at;
            return Result::kOk;
        }
        if (byte < 0x20) {
            return Result::kFailed;  // a control character is escaped in JSON
        }
        if (byte == '\\') {
            ++c->at;
            if (c->at == c->end) {
                return Result::kFailed;
            }
            const char e = *c->at;
            if (e == 'u') {
                if (c->end - c->at < 5 || !is_hex(c->at[1]) || !is_hex(c->at[2]) ||
                    !is_hex(c->at[3]) || !is_hex(c->at[4])) {
                    return Result::kFailed;
                }
                c->at += 4;
            } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                return Result::kFailed;
            }
        }
        ++c->at;
    }
    return Result::kFailed;  // no closing quote
}

bool is_digit(const Cursor *c) {
    return c->at < c->end && *c->at >= '0' && *c->at <= '9';
}

void skip_digits(Cursor *c) {
    while (is_digit(c)) {
        ++c->at;
    }
}

// A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
Result read_number(Cursor *c, Field *field) {
    skip_blanks(c);
    const char *start = c->at;
    if (c->at < c->end && *c->at == '-') {
        ++c->at;
    }
    if (!is_digit(c)) {
        return Result::kFailed;
    }
    if (*c->at == '0') {
        ++c->at;
    } else {
        skip_digits(c);
    }
    if (c->at < c->end && *c->at == '.') {
        ++c->at;
        if (!is_digit(c)) {
            return Result::kFailed;
        }
        skip_digits(c);
    }
    if (c->at < c->end && (*c->at == 'e' || *c->at == 'E')) {
        ++c->at;
        if (c->at < c->end && (*c->at == '+' || *c->at == '-')) {
            ++c->at;
        }
        if (!is_digit(c)) {
            return Result::kFailed;
        }
        skip_digits(c);
    }
    double value = 0;
    const std::from_chars_result read = std::from_chars(start, c->at, value);
    if (read.ec != std::errc{} || read.ptr != c->at || !std::isfinite(value)) {
        return Result::kFailed;
    }
    field->seen = Seen::kNumber;
    field->number = value;
    return Result::kOk;
}

bool take_word(Cursor *c, const char *word) {
    const std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(c->end - c->at) >= n && std::memcmp(c->at, word, n) == 0) {
        c->at += n;
        return true;
    }
    return false;
}

Result read_object(Cursor *c, int depth, Fields *fields);
Result read_value(Cursor *c, int depth, Field *field, int *used_in_array);

// The entries of an array; with `used` those that are objects marked
// "used": true are counted into it (the satellites of a SKY report).
Result read_array(Cursor *c, int depth, int *used) {
    if (!take(c, '[')) {
        return Result::kFailed;
    }
    if (take(c, ']')) {
        return Result::kOk;
    }
    do {
        skip_blanks(c);
        if (used != nullptr && c->at < c->end && *c->at == '{') {
            Fields entry{};
            if (read_object(c, depth + 1, &entry) != Result::kOk) {
                return Result::kFailed;
            }
            if (entry.used.seen == Seen::kTrue) {
                ++*used;
            }
            continue;
        }
        Field ignored{};
        if (read_value(c, depth + 1, &ignored, nullptr) != Result::kOk) {
            return Result::kFailed;
        }
    } while (take(c, ','));
    return take(c, ']') ? Result::kOk : Result::kFailed;
}

// Any value; what it was in `field`. An object's or array's members are
// read past (an array's satellites counted into `used_in_array`).
Result read_value(Cursor *c, int depth, Field *field, int *used_in_array) {
    if (depth > kGpsdJsonDepthMax) {
        return Result::kFailed;
    }
    skip_blanks(c);
    if (c->at == c->end) {
        return Result::kFailed;
    }
    switch (*c->at) {
        case '"':
            return read_string(c, field);
        case '{':
            field->seen = Seen::kOther;
            return read_object(c, depth, nullptr);
        case '[':
            field->seen = Seen::kOther;
            return read_array(c, depth, used_in_array);
        default:
            break;
    }
    if (take_word(c, "true")) {
        field->seen = Seen::kTrue;
        return Result::kOk;
    }
    if (take_word(c, "false") || take_word(c, "null")) {
        field->seen = Seen::kOther;
        return Result::kOk;
    }
    return read_number(c, field);
}

bool name_is(const Field &name, const char *expected) {
    return name.length == std::strlen(expected) &&
           std::memcmp(name.text, expected, name.length) == 0;
}

// The field of `fields` a member's name picks, or nullptr.
Field *field_named(Fields *fields, const Field &name, int **used_in_array) {
    *used_in_array = nullptr;
    if (fields == nullptr) {
        return nullptr;
    }
    struct Named {
        const char *name;
        Field Fields::*field;
    };
    static constexpr Named kNamed[] = {
        {"class", &Fields::klass},     {"mode", &Fields::mode},   {"lat", &Fields::lat},
        {"lon", &Fields::lon},         {"speed", &Fields::speed}, {"track", &Fields::track},
        {"uSat", &Fields::used_count}, {"used", &Fields::used},
    };
    for (const Named &n : kNamed) {
        if (name_is(name, n.name)) {
            return &(fields->*n.field);
        }
    }
    if (name_is(name, "satellites")) {
        fields->has_satellites = true;
        fields->satellites_marked_used = 0;
        *used_in_array = &fields->satellites_marked_used;
    }
    return nullptr;
}

// An object; the members `fields` names are kept there (nullptr: none).
Result read_object(Cursor *c, int depth, Fields *fields) {
    if (depth > kGpsdJsonDepthMax || !take(c, '{')) {
        return Result::kFailed;
    }
    if (take(c, '}')) {
        return Result::kOk;
    }
    do {
        Field name{};
        if (read_string(c, &name) != Result::kOk || !take(c, ':')) {
            return Result::kFailed;
        }
        int *used_in_array = nullptr;
        Field *kept = field_named(fields, name, &used_in_array);
        Field value{};
        if (read_value(c, depth + 1, &value, used_in_array) != Result::kOk) {
            return Result::kFailed;
        }
        if (kept != nullptr) {
            *kept = value;  // given twice, the later one
        }
    } while (take(c, ','));
    return take(c, '}') ? Result::kOk : Result::kFailed;
}

// A number field within [min, max], or absent: kFailed for anything else.
Result number_within(const Field &field, double min, double max, bool *present, double *value) {
    *present = field.seen == Seen::kNumber;
    if (field.seen == Seen::kAbsent) {
        return Result::kOk;
    }
    if (!*present || field.number < min || field.number > max) {
        return Result::kFailed;
    }
    *value = field.number;
    return Result::kOk;
}

Result read_tpv(const Fields &f, GpsdReport *report) {
    bool has_mode = false;
    double mode = 0;
    bool has_lat = false;
    bool has_lon = false;
    if (number_within(f.mode, kGpsdModeUnknown, kGpsdMode3d, &has_mode, &mode) != Result::kOk ||
        mode != std::floor(mode) ||
        number_within(f.lat, -90, 90, &has_lat, &report->latitude) != Result::kOk ||
        number_within(f.lon, -180, 180, &has_lon, &report->longitude) != Result::kOk ||
        has_lat != has_lon ||
        number_within(f.speed, 0, HUGE_VAL, &report->has_speed, &report->speed_mps) !=
            Result::kOk ||
        number_within(f.track, 0, 360, &report->has_track, &report->track_deg) != Result::kOk) {
        return Result::kFailed;
    }
    report->mode = has_mode ? static_cast<int>(mode) : kGpsdModeUnknown;
    report->has_position = has_lat;
    return Result::kOk;
}

// The most satellites a report may say are used (gpsd's own table holds
// fewer).
constexpr double kSatellitesMax = 1000;

Result read_sky(const Fields &f, GpsdReport *report) {
    bool has_count = false;
    double count = 0;
    if (number_within(f.used_count, 0, kSatellitesMax, &has_count, &count) != Result::kOk ||
        count != std::floor(count)) {
        return Result::kFailed;
    }
    report->satellites_used = has_count          ? static_cast<int>(count)
                              : f.has_satellites ? f.satellites_marked_used
                                                 : -1;
    return Result::kOk;
}

}  // namespace

Result gpsd_parse_report(const char *line, std::size_t length, GpsdReport *report) {
    *report = GpsdReport{};
    report->satellites_used = -1;
    Cursor c{line, line + length};
    Fields fields{};
    if (read_object(&c, 1, &fields) != Result::kOk) {
        return Result::kFailed;
    }
    skip_blanks(&c);
    if (c.at != c.end || fields.klass.seen != Seen::kString) {
        return Result::kFailed;  // something after the object, or no class
    }
    if (name_is(fields.klass, "TPV")) {
        report->kind = GpsdClass::kTpv;
        return read_tpv(fields, report);
    }
    if (name_is(fields.klass, "SKY")) {
        report->kind = GpsdClass::kSky;
        return read_sky(fields, report);
    }
    report->kind = GpsdClass::kOther;
    return Result::kOk;
}
