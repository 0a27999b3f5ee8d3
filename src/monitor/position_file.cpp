// The position files: the positions heard as GeoJSON and as GPX.
#include "monitor/position_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/pcap.h"
#include "common/text_writer.h"
#include "monitor/json_text.h"

namespace {

// One GeoJSON entry with its separator: the fixed text, and each text
// from the air six bytes a byte at most.
constexpr std::size_t kGeoJsonEntryCapacity =
    320 + 6 * (3 * kMonitorNameCapacity + kMonitorHeaderCapacity);

// A text as XML character data or attribute value.
void put_xml_text(TextWriter *w, const char *text) {
    for (const char *c = text; *c != '\0'; ++c) {
        switch (*c) {
            case '&':
                put_text(w, "&amp;");
                break;
            case '<':
                put_text(w, "&lt;");
                break;
            case '>':
                put_text(w, "&gt;");
                break;
            case '"':
                put_text(w, "&quot;");
                break;
            default:
                put_char(w, *c);
        }
    }
}

// Writes all `count` bytes at `at`, past the FILE's buffer (which only
// reads): each entry with its closing is one write.
Result write_at(std::FILE *file, const char *bytes, std::size_t count, off_t at) {
    const int fd = fileno(file);
    while (count > 0) {
        const ssize_t n = pwrite(fd, bytes, count, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            return Result::kFailed;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
        at += n;
    }
    return Result::kOk;
}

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
    const auto put_number = [&](double degrees) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", degrees);
        put_text(w, form ? "#" : text);
    };
    put_text(w, "<wpt lat=\"");
    put_number(position.latitude);
    put_text(w, "\" lon=\"");
    put_number(position.longitude);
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
    put_xml_text(w, position.source);
    put_text(w, "</name><desc>");
    put_xml_text(w, position.sender);
    put_text(w, "&gt;");
    put_xml_text(w, position.destination);
    if (position.path[0] != '\0') {
        put_char(w, ',');
        put_xml_text(w, position.path);
    }
    put_text(w, "</desc>");
    if (named) {
        put_text(w, "<src>");
        put_xml_text(w, position.sender);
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

Result refuse(PositionFile *map, char (&reason)[kPositionFileReasonCapacity], const char *why) {
    std::snprintf(reason, sizeof reason, "%s", why);
    std::fclose(map->file);
    map->file = nullptr;
    return Result::kFailed;
}

const char *not_ours(PositionFormat format) {
    return format == PositionFormat::kGeoJson
               ? "not a GeoJSON file of posbeam-monitor's (refused, left as it is)"
               : "not a GPX file of posbeam-monitor's (refused, left as it is)";
}

bool read_at(std::FILE *file, off_t at, char *bytes, std::size_t count) {
    return fseeko(file, at, SEEK_SET) == 0 && std::fread(bytes, 1, count, file) == count;
}

// Writes the closing bytes at `at`, where they begin from now on.
Result close_text(PositionFile *map, off_t at) {
    const char *close = closing(map->format);
    map->closing_at = at;
    return write_at(map->file, close, std::strlen(close), at);
}

// The longest line of an entry, and what is read of a file's end to find
// its last whole entry: two entries and the closing.
constexpr std::size_t kEntryLineCapacity = kGeoJsonEntryCapacity + 256;
constexpr std::size_t kTailCapacity = 2 * kEntryLineCapacity + 16;

// A file without the generator: every entry from `from` to `end` must be
// one of this program's, each on its own line, all but the last followed
// by a comma.
bool every_entry_ours(PositionFile *map, off_t from, off_t end) {
    char line[kEntryLineCapacity];
    if (fseeko(map->file, from, SEEK_SET) != 0) {
        return false;
    }
    off_t at = from;
    while (at < end) {
        if (std::fgetc(map->file) != '\n') {
            return false;
        }
        ++at;
        std::size_t used = 0;
        while (at < end) {
            const int c = std::fgetc(map->file);
            if (c == EOF) {
                return false;
            }
            if (c == '\n') {
                std::ungetc(c, map->file);  // the next entry's
                break;
            }
            if (used == sizeof line) {
                return false;
            }
            line[used++] = static_cast<char>(c);
            ++at;
        }
        const bool last = at == end;
        if (!last) {
            if (used == 0 || line[used - 1] != ',') {
                return false;
            }
            --used;
        }
        if (match_entry(map, line, used) != Match::kWhole) {
            return false;
        }
    }
    return true;
}

// Where the entries of an existing file of this program's end (its
// closing, or the cut-off end of a file whose last entry or closing was
// not all written): kOk with map->closing_at and map->entries; kFailed
// when the file is not one of this program's.
Result find_entries_end(PositionFile *map, off_t size, off_t open_length, bool marked) {
    const char *close = closing(map->format);
    const std::size_t close_length = std::strlen(close);
    char tail[kTailCapacity];
    const off_t after = size - open_length;
    const std::size_t window =
        after < static_cast<off_t>(sizeof tail) ? static_cast<std::size_t>(after) : sizeof tail;
    const off_t base = size - static_cast<off_t>(window);
    if (!read_at(map->file, base, tail, window)) {
        return Result::kFailed;
    }
    // The last line break after the opening before `before` (a place in
    // the tail); -1 when there is none there, -2 when the tail is too
    // short to tell.
    const auto line_start = [&](std::size_t before) -> long {
        for (std::size_t i = before; i > 0; --i) {
            if (tail[i - 1] == '\n') {
                return static_cast<long>(i - 1);
            }
        }
        return base == open_length ? -1 : -2;
    };
    std::size_t end = window;  // the end of what is kept, in the tail
    const bool whole = window >= close_length &&
                       std::memcmp(tail + window - close_length, close, close_length) == 0;
    if (whole) {
        end = window - close_length;
    } else {
        // Cut off: a last line that is not a whole entry (an entry cut
        // off, or the closing) is dropped.
        const long start = line_start(window);
        if (start == -2) {
            return Result::kFailed;
        }
        if (start >= 0) {
            const char *line = tail + start + 1;
            const std::size_t length = window - static_cast<std::size_t>(start) - 1;
            const Match m = match_entry(map, line, length);
            const bool cut_closing =
                length < close_length - 1 && std::memcmp(line, close + 1, length) == 0;
            if (m == Match::kNo && !cut_closing) {
                return Result::kFailed;
            }
            if (m != Match::kWhole) {
                end = static_cast<std::size_t>(start);
                if (end > 0 && tail[end - 1] == ',') {
                    --end;  // the separator of the entry cut off
                }
            }
        } else if (window > 0) {
            return Result::kFailed;  // no line of an entry after the opening
        }
    }
    map->closing_at = base + static_cast<off_t>(end);
    map->entries = end > 0 || base > open_length ? 1 : 0;
    if (map->closing_at > open_length) {
        // The last entry kept is checked here; with the generator in the
        // opening that is enough, without it every entry is.
        const long start = line_start(end);
        if (start < 0 || match_entry(map, tail + start + 1,
                                     end - static_cast<std::size_t>(start) - 1) != Match::kWhole) {
            return Result::kFailed;
        }
        if (!marked && !every_entry_ours(map, open_length, map->closing_at)) {
            return Result::kFailed;
        }
    }
    map->cut = map->closing_at + static_cast<off_t>(close_length) != size;
    return Result::kOk;
}

}  // namespace

Result position_file_open(PositionFile *map, const char *path, PositionFormat format,
                          char (&reason)[kPositionFileReasonCapacity]) {
    map->format = format;
    map->entries = 0;
    map->cut = false;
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
    // Created when missing, never truncated, written where it seeks
    // (append mode would write only at the end).
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    map->file = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
    if (map->file == nullptr) {
        std::snprintf(reason, sizeof reason, "%s", std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return Result::kFailed;
    }
    // One writer at a time: two would write over each other's entries.
    char locked[kPcapReasonCapacity];
    if (record_file_lock(map->file, locked) != Result::kOk) {
        return refuse(map, reason, locked);
    }
    if (fseeko(map->file, 0, SEEK_END) != 0) {
        return refuse(map, reason, std::strerror(errno));
    }
    const off_t size = ftello(map->file);
    const char *open_text = opening(format);
    const std::size_t open_length = std::strlen(open_text);
    char head[256];
    const std::size_t head_length =
        size < static_cast<off_t>(open_length) ? static_cast<std::size_t>(size) : open_length;
    if (size < 0 || !read_at(map->file, 0, head, head_length)) {
        return refuse(map, reason, std::strerror(errno != 0 ? errno : EIO));
    }
    const bool plain =
        format == PositionFormat::kGeoJson && head_length >= sizeof kPlainGeoJsonOpening - 1 &&
        std::memcmp(head, kPlainGeoJsonOpening, sizeof kPlainGeoJsonOpening - 1) == 0;
    if (head_length < open_length && !plain) {
        // New, empty, or cut off in its opening: begun afresh.
        if (std::memcmp(head, open_text, head_length) != 0) {
            return refuse(map, reason, not_ours(format));
        }
        map->cut = size > 0;
        if (fseeko(map->file, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0) {
            return refuse(map, reason, std::strerror(errno));
        }
        return write_at(map->file, open_text, open_length, 0) == Result::kOk &&
                       close_text(map, static_cast<off_t>(open_length)) == Result::kOk
                   ? Result::kOk
                   : refuse(map, reason, std::strerror(errno));
    }
    if (!plain && std::memcmp(head, open_text, open_length) != 0) {
        return refuse(map, reason, not_ours(format));
    }
    // An existing file of this program's goes on: its entries are kept,
    // and the next one is written over its closing bytes. One whose end
    // was cut off goes on after its last whole entry, its closing written
    // there at once.
    const off_t entries_from =
        static_cast<off_t>(plain ? sizeof kPlainGeoJsonOpening - 1 : open_length);
    errno = 0;
    if (find_entries_end(map, size, entries_from, !plain) != Result::kOk) {
        return refuse(map, reason, errno != 0 ? std::strerror(errno) : not_ours(format));
    }
    if (map->cut) {
        if (close_text(map, map->closing_at) != Result::kOk ||
            ftruncate(fd, map->closing_at + static_cast<off_t>(std::strlen(closing(format)))) !=
                0) {
            return refuse(map, reason, std::strerror(errno));
        }
    }
    return Result::kOk;
}

Result position_file_add(PositionFile *map, const MonitorPosition &position, WallClock at) {
    if (map->file == nullptr) {
        return Result::kOk;
    }
    char received[kIsoTimeLength + 1];
    format_utc(at.seconds, received);
    char entry[kEntryLineCapacity + 16];
    TextWriter w = text_writer(entry, sizeof entry);
    if (map->format == PositionFormat::kGeoJson) {
        put_text(&w, map->entries > 0 ? ",\n" : "\n");
    } else {
        put_char(&w, '\n');
    }
    put_entry(&w, map->format, position, received, JsonWrites::kValues);
    const off_t entry_at = map->closing_at;
    const off_t closing_at = entry_at + static_cast<off_t>(w.used);
    put_text(&w, closing(map->format));
    if (write_at(map->file, entry, w.used, entry_at) != Result::kOk) {
        // What of the entry was written is cut, and the closing put back
        // (a full disk has room for the bytes it had): the file stays whole.
        const int error = errno;
        if (ftruncate(fileno(map->file), entry_at) == 0) {
            static_cast<void>(close_text(map, entry_at));
        }
        errno = error;
        return Result::kFailed;
    }
    map->closing_at = closing_at;
    ++map->entries;
    return Result::kOk;
}

void position_file_close(PositionFile *map) {
    if (map->file != nullptr) {
        std::fclose(map->file);
        map->file = nullptr;
    }
}
