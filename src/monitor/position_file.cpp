// The position files: the positions heard as GeoJSON and as GPX.
#include "monitor/position_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/text_writer.h"
#include "monitor/json_text.h"
#include "monitor/markup_text.h"

namespace {

// One GeoJSON entry with its separator: the fixed text, and each text
// from the air six bytes a byte at most.
constexpr std::size_t kGeoJsonEntryCapacity =
    320 + 6 * (3 * kMonitorNameCapacity + kMonitorHeaderCapacity);

// The first bytes of a file: the GeoJSON one names this program as its
// generator (a foreign member, which readers skip), so that a file cut
// off anywhere is known for one of its own by its first bytes alone.
const char *opening(PositionFormat format) {
    return format == PositionFormat::kGeoJson
               ? "{\"type\":\"FeatureCollection\",\"generator\":\"posbeam-monitor\","
                 "\"features\":["
               : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<gpx version=\"1.1\" creator=\"posbeam-monitor\" "
                 "xmlns=\"http://www.topografix.com/GPX/1/1\">";
}

// The GeoJSON opening of earlier versions, without the generator: what
// many programs write too, so such a file goes on only when every entry
// in it is of this program's form.
constexpr char kPlainGeoJsonOpening[] = "{\"type\":\"FeatureCollection\",\"features\":[";

const char *closing(PositionFormat format) {
    return format == PositionFormat::kGeoJson ? "\n]}\n" : "\n</gpx>\n";
}

// One entry, on a line of its own: the position, its kind, an object's or
// item's sender, its header and when it was heard, or with
// JsonWrites::kForm its form, '#' standing for each number and '$' for
// each text (a JSON string's contents, or XML text), by which the entries
// of a file are known for this program's. Both come from here.
void put_entry(TextWriter *w, PositionFormat format, const MonitorPosition &position,
               const char *received, JsonWrites writes) {
    const bool form = writes == JsonWrites::kForm;
    const bool named = is_named(position.kind);
    const char *kind = position_kind_name(position.kind);
    if (format == PositionFormat::kGeoJson) {
        const JsonMember station[] = {{"source", position.source, 0},
                                      {"kind", kind, 0},
                                      {"destination", position.destination, 0},
                                      {"path", position.path, 0},
                                      {"received", received, 0}};
        const JsonMember object[] = {
            {"source", position.source, 0}, {"kind", kind, 0},
            {"sender", position.sender, 0}, {"destination", position.destination, 0},
            {"path", position.path, 0},     {"received", received, 0}};
        if (named) {
            put_position_feature(w, position.latitude_units, position.longitude_units, object,
                                 writes);
        } else {
            put_position_feature(w, position.latitude_units, position.longitude_units, station,
                                 writes);
        }
        return;
    }
    const auto put_number = [&](std::int32_t units) {
        if (form) {
            put_char(w, '#');
        } else {
            put_degrees(w, units);  // as the console prints them
        }
    };
    put_text(w, "<wpt lat=\"");
    put_number(position.latitude_units);
    put_text(w, "\" lon=\"");
    put_number(position.longitude_units);
    put_text(w, "\"><time>");
    put_text(w, form ? "$" : received);
    put_text(w, "</time><name>");
    if (form) {
        put_text(w, named ? "$</name><desc>$</desc><src>$</src><type>$</type></wpt>"
                          : "$</name><desc>$</desc><type>$</type></wpt>");
        return;
    }
    // The description is the header, whose source is the sender; the
    // source element names an object's or item's sender too.
    put_markup_text(w, position.source);
    put_text(w, "</name><desc>");
    put_markup_text(w, position.sender);
    put_text(w, "&gt;");
    put_markup_text(w, position.destination);
    if (position.path[0] != '\0') {
        put_char(w, ',');
        put_markup_text(w, position.path);
    }
    put_text(w, "</desc>");
    if (named) {
        put_text(w, "<src>");
        put_markup_text(w, position.sender);
        put_text(w, "</src>");
    }
    put_text(w, "<type>");
    put_text(w, kind);
    put_text(w, "</type></wpt>");
}

// The form of the entries that versions before kinds and senders wrote.
const char *older_form(PositionFormat format) {
    return format == PositionFormat::kGeoJson
               ? "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[#,#]},"
                 "\"properties\":{\"source\":\"$\",\"destination\":\"$\",\"path\":\"$\","
                 "\"received\":\"$\"}}"
               : "<wpt lat=\"#\" lon=\"#\"><time>$</time><name>$</name><desc>$</desc></wpt>";
}

enum class Match { kWhole, kPrefix, kNo };

// Whether `text` is an entry of `form` (kWhole), the beginning of one
// (kPrefix: an entry cut off), or neither.
Match match_form(PositionFormat format, const char *form, const char *text, std::size_t length) {
    std::size_t at = 0;
    for (const char *f = form; *f != '\0'; ++f) {
        if (*f == '#') {
            const std::size_t start = at;
            while (at < length && (std::isdigit(static_cast<unsigned char>(text[at])) != 0 ||
                                   text[at] == '-' || text[at] == '.')) {
                ++at;
            }
            if (at == length) {
                return Match::kPrefix;
            }
            if (at == start) {
                return Match::kNo;
            }
            continue;
        }
        if (*f == '$') {
            // Up to the closing quote or tag; JSON escapes a quote with '\'.
            while (at < length && text[at] != '"' && text[at] != '<') {
                if (text[at] == '\\' && format == PositionFormat::kGeoJson) {
                    ++at;
                }
                ++at;
            }
            if (at >= length) {
                return Match::kPrefix;
            }
            continue;
        }
        if (at == length) {
            return Match::kPrefix;
        }
        if (text[at++] != *f) {
            return Match::kNo;
        }
    }
    return at == length ? Match::kWhole : Match::kNo;
}

// Whether `text` is an entry of one of the file's forms, the beginning of
// one, or neither.
Match match_entry(const PositionFile *map, const char *text, std::size_t length) {
    Match best = Match::kNo;
    for (const char *form : map->forms) {
        const Match m = match_form(map->format, form, text, length);
        if (m == Match::kWhole) {
            return m;
        }
        best = m == Match::kPrefix ? m : best;
    }
    return best;
}

Result refuse(RecordFile *file, const char *why) {
    std::snprintf(file->reason, sizeof file->reason, "%s", why);
    return Result::kFailed;
}

const char *not_ours(PositionFormat format) {
    return format == PositionFormat::kGeoJson
               ? "not a GeoJSON file of posbeam-monitor's (refused, left as it is)"
               : "not a GPX file of posbeam-monitor's (refused, left as it is)";
}

// The longest line of an entry, with its separator.
constexpr std::size_t kEntryLineCapacity = kGeoJsonEntryCapacity + 256;

// A file's entries as its take reads them, from `from` (the end of its
// opening) on: read in blocks, backwards to find its last whole entry,
// forwards to check every entry. A read that fails sets errno.
struct EntryReader {
    PositionFile *map;
    long long from;
    char block[kRecordReadBlock];
};

// The place of the last line break at or after `from` and before
// `before`; -1 when there is none (or a read failed: errno says so).
long long line_break_before(EntryReader *r, long long before) {
    long long block_end = before;
    while (block_end > r->from) {
        const long long block_start = block_end - r->from > static_cast<long long>(sizeof r->block)
                                          ? block_end - static_cast<long long>(sizeof r->block)
                                          : r->from;
        const auto length = static_cast<std::size_t>(block_end - block_start);
        std::size_t got = 0;
        const int error = file_read_at(r->map->file.number, r->block, length, block_start, &got);
        if (error != 0 || got != length) {
            errno = error != 0 ? error : EIO;
            return -1;
        }
        for (std::size_t i = length; i > 0; --i) {
            if (r->block[i - 1] == '\n') {
                return block_start + static_cast<long long>(i - 1);
            }
        }
        block_end = block_start;
    }
    return -1;
}

// What the line from `start` to `end` is: an entry (kWhole, `comma` when
// a comma follows it), the beginning of one, or neither.
Match line_match(EntryReader *r, long long start, long long end, bool *comma) {
    char line[kEntryLineCapacity];
    *comma = false;
    if (end - start > static_cast<long long>(sizeof line)) {
        return Match::kNo;
    }
    auto length = static_cast<std::size_t>(end - start);
    std::size_t got = 0;
    const int error = file_read_at(r->map->file.number, line, length, start, &got);
    if (error != 0 || got != length) {
        errno = error != 0 ? error : EIO;
        return Match::kNo;
    }
    if (length > 0 && line[length - 1] == ',') {
        *comma = true;
        --length;
    }
    const Match m = match_entry(r->map, line, length);
    if (m != Match::kWhole && *comma) {
        *comma = false;  // a comma inside the beginning of an entry
        return match_entry(r->map, line, length + 1);
    }
    return m;
}

// A file without the generator: every entry from `from` to `end` must be
// one of this program's, each on its own line, all but the last followed
// by a comma.
bool every_entry_ours(EntryReader *r, long long end) {
    char line[kEntryLineCapacity];
    std::size_t used = 0;
    bool in_line = false;
    for (long long at = r->from; at < end;) {
        const long long left = end - at;
        const std::size_t length = left < static_cast<long long>(sizeof r->block)
                                       ? static_cast<std::size_t>(left)
                                       : sizeof r->block;
        std::size_t got = 0;
        const int error = file_read_at(r->map->file.number, r->block, length, at, &got);
        if (error != 0 || got != length) {
            errno = error != 0 ? error : EIO;
            return false;
        }
        for (std::size_t i = 0; i < length; ++i) {
            const char c = r->block[i];
            if (c != '\n') {
                if (!in_line || used == sizeof line) {
                    return false;  // bytes before the first line, or a line too long
                }
                line[used++] = c;
                continue;
            }
            // A line ends: all but the last are followed by a comma.
            if (in_line && (used == 0 || line[used - 1] != ',' ||
                            match_entry(r->map, line, used - 1) != Match::kWhole)) {
                return false;
            }
            in_line = true;
            used = 0;
        }
        at += static_cast<long long>(length);
    }
    return in_line && match_entry(r->map, line, used) == Match::kWhole;
}

// Where the entries of an existing file of this program's end: kOk with
// the file's end (where its closing goes), has_records and what of its end
// is dropped; kFailed when the file is not one of this program's (errno
// 0) or a read failed (errno set). From the end back: its closing, or a
// last line that is an entry whose closing was cut off, or the beginning
// of an entry or of the closing (dropped: cut off); the line before then
// must be a whole entry. Anything else is not of the file's form: the file
// goes on after the last whole entry before it, and is refused when there
// is none.
Result find_entries_end(EntryReader *r, long long size, bool marked) {
    RecordFile *file = &r->map->file;
    const char *close = closing(r->map->format);
    const auto close_length = static_cast<long long>(std::strlen(close));
    long long end = size;  // the end of what is kept
    file->tail = RecordTail::kWhole;
    char last[kRecordClosingCapacity];
    std::size_t got = 0;
    const bool whole = size - r->from >= close_length &&
                       file_read_at(file->number, last, static_cast<std::size_t>(close_length),
                                    size - close_length, &got) == 0 &&
                       got == static_cast<std::size_t>(close_length) &&
                       std::memcmp(last, close, static_cast<std::size_t>(close_length)) == 0;
    if (whole) {
        end = size - close_length;
    } else if (size > r->from) {
        // Cut off, or ended by something else: its last line.
        const long long start = line_break_before(r, size);
        if (start < 0) {
            return Result::kFailed;  // no line of an entry after the opening
        }
        bool comma = false;
        const Match m = line_match(r, start + 1, size, &comma);
        const auto length = static_cast<std::size_t>(size - start - 1);
        char text[kRecordClosingCapacity] = {};
        got = 0;
        const bool short_line = length < static_cast<std::size_t>(close_length) - 1;
        const bool cut_closing = short_line &&
                                 file_read_at(file->number, text, length, start + 1, &got) == 0 &&
                                 got == length && std::memcmp(text, close + 1, length) == 0;
        if (m == Match::kWhole) {
            end = comma ? size - 1 : size;  // only its closing is missing
            file->tail = RecordTail::kCutOff;
        } else {
            end = start;
            file->tail =
                m != Match::kNo || cut_closing ? RecordTail::kCutOff : RecordTail::kForeign;
        }
    } else {
        file->tail = RecordTail::kCutOff;  // nothing after its opening
    }
    // The last line kept must be a whole entry; going back from one that
    // is not to the last that is, the rest dropped.
    while (end > r->from) {
        const long long start = line_break_before(r, end);
        if (start < 0) {
            return Result::kFailed;  // no whole entry at all
        }
        bool comma = false;
        if (line_match(r, start + 1, end, &comma) == Match::kWhole) {
            if (comma) {
                --end;  // the separator of an entry dropped after it
            }
            break;
        }
        file->tail = RecordTail::kForeign;
        end = start;
    }
    if (file->tail == RecordTail::kForeign && end <= r->from) {
        return Result::kFailed;  // bytes of no form of its own, and no whole entry before them
    }
    if (!marked && end > r->from && !every_entry_ours(r, end)) {
        return Result::kFailed;
    }
    file->end = end;
    file->has_records = end > r->from;
    if (end + close_length == size) {
        file->tail = RecordTail::kWhole;
    }
    file->tail_bytes = file->tail == RecordTail::kWhole ? 0 : size - end;
    return Result::kOk;
}

// The file just opened: a new, empty one (or one cut off in its opening)
// is begun; one of this program's goes on after its last whole entry,
// with its closing written there at once.
Result take(RecordFile *file, void *owner) {
    PositionFile *map = static_cast<PositionFile *>(owner);
    const PositionFormat format = map->format;
    const char *open_text = opening(format);
    const std::size_t open_length = std::strlen(open_text);
    const char *close = closing(format);
    std::memcpy(file->opening, open_text, open_length);
    file->opening_length = open_length;
    file->closing_length = std::strlen(close);
    std::memcpy(file->closing, close, file->closing_length);
    // The separator before each entry but a file's first.
    file->first_skip = format == PositionFormat::kGeoJson ? 1 : 0;
    const long long size = file->identity.size;
    char head[kRecordOpeningCapacity];
    const std::size_t head_length =
        size < static_cast<long long>(open_length) ? static_cast<std::size_t>(size) : open_length;
    std::size_t got = 0;
    const int error = file_read_at(file->number, head, head_length, 0, &got);
    if (error != 0 || got != head_length) {
        return refuse(file, std::strerror(error != 0 ? error : EIO));
    }
    const bool plain =
        format == PositionFormat::kGeoJson && head_length >= sizeof kPlainGeoJsonOpening - 1 &&
        std::memcmp(head, kPlainGeoJsonOpening, sizeof kPlainGeoJsonOpening - 1) == 0;
    if (head_length < open_length && !plain) {
        // New, empty, or cut off in its opening: begun afresh.
        if (std::memcmp(head, open_text, head_length) != 0) {
            return refuse(file, not_ours(format));
        }
        if (record_file_begin(file) != Result::kOk) {
            return Result::kFailed;
        }
        file->tail = size > 0 ? RecordTail::kCutOff : RecordTail::kWhole;
        file->tail_bytes = size;
        return Result::kOk;
    }
    if (!plain && std::memcmp(head, open_text, open_length) != 0) {
        return refuse(file, not_ours(format));
    }
    // An existing file of this program's goes on: its entries are kept,
    // and the next ones are written over its closing bytes. One whose end
    // was cut off goes on after its last whole entry, its closing written
    // there at once.
    EntryReader reader;
    reader.map = map;
    reader.from = static_cast<long long>(plain ? sizeof kPlainGeoJsonOpening - 1 : open_length);
    errno = 0;
    if (find_entries_end(&reader, size, !plain) != Result::kOk) {
        return refuse(file, errno != 0 ? std::strerror(errno) : not_ours(format));
    }
    if (file->tail != RecordTail::kWhole) {
        const long long closed = file->end + static_cast<long long>(file->closing_length);
        int written = file_write_at(file->number, file->closing, file->closing_length, file->end);
        if (written == 0) {
            written = file_cut(file->number, closed);
        }
        if (written != 0) {
            return refuse(file, std::strerror(written));
        }
    }
    return Result::kOk;
}

}  // namespace

Result position_file_open(PositionFile *map, const char *path, PositionFormat format,
                          char (&reason)[kPositionFileReasonCapacity]) {
    map->format = format;
    map->received_second = LLONG_MIN;
    MonitorPosition station{};
    station.kind = PositionKind::kPosition;
    MonitorPosition object{};
    object.kind = PositionKind::kObject;
    TextWriter form = text_writer(map->forms[0], sizeof map->forms[0]);
    put_entry(&form, format, station, "", JsonWrites::kForm);
    form = text_writer(map->forms[1], sizeof map->forms[1]);
    put_entry(&form, format, object, "", JsonWrites::kForm);
    form = text_writer(map->forms[2], sizeof map->forms[2]);
    put_text(&form, older_form(format));
    record_file_init(&map->file, map->batch, sizeof map->batch);
    if (record_file_open(&map->file, path, take, map) != Result::kOk) {
        std::snprintf(reason, sizeof reason, "%s", map->file.reason);
        return Result::kFailed;
    }
    return Result::kOk;
}

bool position_file_is_open(const PositionFile *map) {
    return record_file_is_open(&map->file);
}

Result position_file_add(PositionFile *map, const MonitorPosition &position, WallClock at) {
    if (!position_file_is_open(map)) {
        return Result::kOk;
    }
    if (at.seconds != map->received_second) {
        format_utc(at.seconds, map->received);
        map->received_second = at.seconds;
    }
    // The entry with the separator before it, which the file's first
    // entry goes without.
    constexpr std::size_t kMost = kEntryLineCapacity + 16;
    unsigned char *room = record_file_reserve(&map->file, kMost);
    if (room == nullptr) {
        return Result::kFailed;
    }
    TextWriter w = text_writer(reinterpret_cast<char *>(room), kMost);
    put_text(&w, map->format == PositionFormat::kGeoJson ? ",\n" : "\n");
    put_entry(&w, map->format, position, map->received, JsonWrites::kValues);
    record_file_commit(&map->file, w.used);
    return Result::kOk;
}

Result position_file_flush(PositionFile *map) {
    return record_file_flush(&map->file);
}

void position_file_close(PositionFile *map) {
    static_cast<void>(position_file_flush(map));  // a failure is the flush's to say
    record_file_close(&map->file);
}
