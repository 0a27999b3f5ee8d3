// pcap, GeoJSON and GPX output.
#include "monitor/map_files.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/text_writer.h"
#include "monitor/json_text.h"

namespace {

// The writers here ignore what fputs, fputc, fprintf and fwrite return: a failed write sets the
// stream's error flag, which stays set, so this one check after the flush covers the whole entry.
Result written(std::FILE *file) {
    return std::fflush(file) == 0 && std::ferror(file) == 0 ? Result::kOk : Result::kFailed;
}

// One GeoJSON entry with its separator: the fixed text, and each text
// from the air six bytes a byte at most.
constexpr std::size_t kGeoJsonEntryCapacity =
    256 + 6 * (2 * kMonitorAddressCapacity + kMonitorHeaderCapacity);

// A text as XML character data or attribute value.
void put_xml_text(std::FILE *file, const char *text) {
    // Works byte by byte, so UTF-8 sequences pass through unchanged. Apostrophes are left alone,
    // which suits attribute values in double quotes only.
    for (const char *c = text; *c != '\0'; ++c) {
        switch (*c) {
            case '&':
                std::fputs("&amp;", file);
                break;
            case '<':
                std::fputs("&lt;", file);
                break;
            case '>':
                std::fputs("&gt;", file);
                break;
            case '"':
                std::fputs("&quot;", file);
                break;
            default:
                std::fputc(*c, file);
        }
    }
}

// Also the signature by which map_open knows its own files: after any change to these bytes, files
// written before are refused. It must fit map_open's `head`.
const char *opening(MapFormat format) {
    return format == MapFormat::kGeoJson ? "{\"type\":\"FeatureCollection\",\"features\":["
                                         : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<gpx version=\"1.1\" creator=\"posbeam-monitor\" "
                                           "xmlns=\"http://www.topografix.com/GPX/1/1\">";
}

// Compared with the end of an existing file too, so it must fit map_open's `tail`.
const char *closing(MapFormat format) {
    return format == MapFormat::kGeoJson ? "\n]}\n" : "\n</gpx>\n";
}

// `why` may be strerror's text, so it is copied before fclose can disturb it. The null file then
// turns map_add and map_close into no-ops.
Result refuse(MapFile *map, char (&reason)[kMapReasonCapacity], const char *why) {
    std::snprintf(reason, sizeof reason, "%s", why);
    std::fclose(map->file);
    map->file = nullptr;
    return Result::kFailed;
}

// Writes the closing bytes where they begin; each entry is longer than
// them, so nothing of an earlier closing is left behind.
Result close_text(MapFile *map) {
    // The stream stands just after the last entry, where the next one will begin. If ftell fails,
    // the -1 kept here makes the next map_add fail at its seek.
    map->closing_at = std::ftell(map->file);
    std::fputs(closing(map->format), map->file);
    return map->closing_at >= 0 ? written(map->file) : Result::kFailed;
}

}  // namespace

// An empty file becomes a complete document without entries at once; one with content is only
// read, and must begin and end with the exact bytes for `format`.
Result map_open(MapFile *map, const char *path, MapFormat format,
                char (&reason)[kMapReasonCapacity]) {
    map->format = format;
    map->entries = 0;
    // Created when missing, never truncated, written where it seeks
    // (append mode would write only at the end).
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    map->file = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
    if (map->file == nullptr) {
        // Taken before close, which may change errno.
        std::snprintf(reason, sizeof reason, "%s", std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return Result::kFailed;
    }
    // Fails for what cannot seek, such as a FIFO, since every entry depends on seeking back.
    if (std::fseek(map->file, 0, SEEK_END) != 0) {
        return refuse(map, reason, std::strerror(errno));
    }
    const long size = std::ftell(map->file);
    if (size == 0) {
        std::fputs(opening(format), map->file);
        return close_text(map) == Result::kOk ? Result::kOk
                                              : refuse(map, reason, std::strerror(errno));
    }
    // An existing file of the same kind goes on: its entries are kept, and
    // the next one is written over its closing bytes.
    const char *open_text = opening(format);
    const char *close_text_ = closing(format);
    const long open_length = static_cast<long>(std::strlen(open_text));
    const long close_length = static_cast<long>(std::strlen(close_text_));
    char head[256];
    char tail[16];
    // Keeps the seek to `size - close_length` from going negative, and the two texts from
    // overlapping in a short file.
    const bool fits = size >= open_length + close_length;
    const bool read_head = fits && std::fseek(map->file, 0, SEEK_SET) == 0 &&
                           std::fread(head, 1, static_cast<std::size_t>(open_length), map->file) ==
                               static_cast<std::size_t>(open_length);
    // Each read runs only if the step before succeeded, so memcmp never sees an unfilled buffer.
    const bool read_tail = read_head && std::fseek(map->file, size - close_length, SEEK_SET) == 0 &&
                           std::fread(tail, 1, static_cast<std::size_t>(close_length), map->file) ==
                               static_cast<std::size_t>(close_length);
    if (!read_tail || std::memcmp(head, open_text, static_cast<std::size_t>(open_length)) != 0 ||
        std::memcmp(tail, close_text_, static_cast<std::size_t>(close_length)) != 0) {
        return refuse(map, reason,
                      format == MapFormat::kGeoJson
                          ? "not a GeoJSON file of posbeam-monitor's (refused, left as it is)"
                          : "not a GPX file of posbeam-monitor's (refused, left as it is)");
    }
    // A GeoJSON file without entries has 40 opening and 4 closing bytes: size 44 gives closing_at
    // 40 and entries 0. Anything longer counts as 1, since only zero or not matters, for the
    // separator.
    map->closing_at = size - close_length;
    map->entries = size > open_length + close_length ? 1 : 0;
    return Result::kOk;
}

// With closing_at 40, an entry of 200 bytes fills 40 to 239 and the closing moves to 240, so the
// file is a whole document again after each successful call.
Result map_add(MapFile *map, const MonitorPosition &position, WallClock at) {
    if (map->file == nullptr) {
        return Result::kOk;
    }
    // Also required by C between map_open's reads and the first write on the same stream.
    if (std::fseek(map->file, map->closing_at, SEEK_SET) != 0) {
        return Result::kFailed;
    }
    char received[kIsoTimeLength + 1];
    format_utc(at.seconds, received);
    std::FILE *f = map->file;
    if (map->format == MapFormat::kGeoJson) {
        char entry[kGeoJsonEntryCapacity];
        TextWriter w = text_writer(entry, sizeof entry);
        // JSON allows no comma after the last element, so each entry brings the one that separates
        // it from its predecessor.
        put_text(&w, map->entries > 0 ? ",\n" : "\n");
        const JsonMember properties[] = {{"source", position.source, 0},
                                         {"destination", position.destination, 0},
                                         {"path", position.path, 0},
                                         {"received", received, 0}};
        put_position_feature(&w, position.latitude_units, position.longitude_units, properties);
        std::fwrite(entry, 1, w.used, f);
    } else {
        std::fprintf(f, "\n<wpt lat=\"%.6f\" lon=\"%.6f\"><time>%s</time><name>", position.latitude,
                     position.longitude, received);
        put_xml_text(f, position.source);
        std::fputs("</name><desc>", f);
        put_xml_text(f, position.source);
        // Already escaped, so it bypasses put_xml_text, which would turn its & into &amp;. The
        // description reads like N0CALL>APZ001,WIDE2-1.
        std::fputs("&gt;", f);
        put_xml_text(f, position.destination);
        if (position.path[0] != '\0') {
            std::fputs(",", f);
            put_xml_text(f, position.path);
        }
        std::fputs("</desc></wpt>", f);
    }
    ++map->entries;
    return close_text(map);
}

// Has no closing text to write, as close_text has done so after each entry; a second call does
// nothing.
void map_close(MapFile *map) {
    if (map->file != nullptr) {
        std::fclose(map->file);
        map->file = nullptr;
    }
}
