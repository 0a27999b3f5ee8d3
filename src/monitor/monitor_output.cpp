// pcap, GeoJSON and GPX output.
#include "monitor/monitor_output.h"

#include <time.h>

#include <cstring>
#include <ctime>

namespace {

// A pcap file's header: magic, version 2.4, time zone 0, accuracy 0,
// snapshot length, link type; written in this machine's byte order, which
// the magic number tells a reader.
struct PcapHeader {
    // The fields add up to 4 + 2 + 2 + 4 * 4 = 24 bytes with no padding between them, which lets
    // capture_open write the struct as it lies in memory. A reordered or resized field would break
    // the file.
    std::uint32_t magic;
    std::uint16_t version_major;
    std::uint16_t version_minor;
    std::int32_t zone;
    std::uint32_t accuracy;
    std::uint32_t snapshot_length;
    std::uint32_t link_type;
};

// Goes before each frame: four 32-bit fields, 16 bytes without padding, in the same byte order as
// the file header.
struct PcapRecord {
    std::uint32_t seconds;
    std::uint32_t microseconds;
    std::uint32_t captured_length;
    std::uint32_t length;
};

// This value also tells readers that the records' fractions are microseconds, matching PcapRecord.
constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr std::uint32_t kPcapSnapshotLength = 65535;

// The stream's error flag stays set once a write fails, so this one check covers all the unchecked
// fputs, fprintf and fwrite calls before it. The flush hands each record to the system at once, so
// a reader need not wait for the file to be closed.
Result written(std::FILE *file) {
    return std::fflush(file) == 0 && std::ferror(file) == 0 ? Result::kOk : Result::kFailed;
}

// UTC, ISO 8601: 2026-12-22T05:40:01Z.
void iso_time(WallClock at, char *out, std::size_t capacity) {
    const time_t seconds = static_cast<time_t>(at.seconds);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    // The result takes 20 characters and a zero byte, so the capacity must be at least 21; map_add
    // gives 32.
    std::strftime(out, capacity, "%Y-%m-%dT%H:%M:%SZ", &utc);
}

// A text as a JSON string's contents (the monitor's texts are ASCII).
void put_json_text(std::FILE *file, const char *text) {
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') {
            std::fprintf(file, "\\%c", *c);
        } else if (static_cast<unsigned char>(*c) < 0x20) {
            std::fprintf(file, "\\u%04x", static_cast<unsigned char>(*c));
        } else {
            std::fputc(*c, file);
        }
    }
}

// A text as XML character data or attribute value.
void put_xml_text(std::FILE *file, const char *text) {
    // An apostrophe passes unchanged, so an attribute filled from here must be in double quotes.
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

// Ends without a line feed, because every entry and the closing text begin with their own.
const char *opening(MapFormat format) {
    return format == MapFormat::kGeoJson ? "{\"type\":\"FeatureCollection\",\"features\":["
                                         : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<gpx version=\"1.1\" creator=\"posbeam-monitor\" "
                                           "xmlns=\"http://www.topografix.com/GPX/1/1\">";
}

const char *closing(MapFormat format) {
    return format == MapFormat::kGeoJson ? "\n]}\n" : "\n</gpx>\n";
}

// Writes the closing bytes where they begin; each entry is longer than
// them, so nothing of an earlier closing is left behind.
Result close_text(MapFile *map) {
    // Taken before the closing is written, so that the next map_add can seek back and write over
    // it. ftell gives -1 on failure, which the return below turns into kFailed.
    map->closing_at = std::ftell(map->file);
    std::fputs(closing(map->format), map->file);
    return map->closing_at >= 0 ? written(map->file) : Result::kFailed;
}

}  // namespace

// Mode "wb" empties an existing file. If the header cannot be written the file stays open, and
// capture_close is still needed.
Result capture_open(CaptureFile *capture, const char *path) {
    capture->file = std::fopen(path, "wb");
    if (capture->file == nullptr) {
        return Result::kFailed;
    }
    const PcapHeader header = {kPcapMagic, 2, 4, 0, 0, kPcapSnapshotLength, kPcapLinkTypeAx25Kiss};
    std::fwrite(&header, sizeof header, 1, capture->file);
    return written(capture->file);
}

Result capture_write(CaptureFile *capture, WallClock at, const std::uint8_t *frame,
                     std::size_t length) {
    // With no capture open there is nothing to do, and that counts as success, so callers need not
    // test for it.
    if (capture->file == nullptr) {
        return Result::kOk;
    }
    // Captured and original length are equal because the frame is always written whole.
    const PcapRecord record = {
        static_cast<std::uint32_t>(at.seconds), static_cast<std::uint32_t>(at.microseconds),
        static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(length)};
    std::fwrite(&record, sizeof record, 1, capture->file);
    std::fwrite(frame, 1, length, capture->file);
    return written(capture->file);
}

// The closing text is written at once, so the file is a complete document even before its first
// entry.
Result map_open(MapFile *map, const char *path, MapFormat format) {
    map->format = format;
    map->entries = 0;
    map->file = std::fopen(path, "wb");
    if (map->file == nullptr) {
        return Result::kFailed;
    }
    std::fputs(opening(format), map->file);
    return close_text(map);
}

Result map_add(MapFile *map, const MonitorPosition &position, WallClock at) {
    if (map->file == nullptr) {
        return Result::kOk;
    }
    // Goes back to where the closing text starts; the new entry overwrites it and close_text puts
    // it after the entry. The file is therefore complete again after each successful call.
    if (std::fseek(map->file, map->closing_at, SEEK_SET) != 0) {
        return Result::kFailed;
    }
    char received[32];
    iso_time(at, received, sizeof received);
    std::FILE *f = map->file;
    if (map->format == MapFormat::kGeoJson) {
        // The comma goes before an entry, not after it, so the last one never has a trailing
        // comma: the first entry sees a count of 0 and writes none. GeoJSON wants longitude first,
        // the reverse of the GPX branch.
        std::fprintf(f,
                     "%s\n{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
                     "\"coordinates\":[%.6f,%.6f]},\"properties\":{\"source\":\"",
                     map->entries > 0 ? "," : "", position.longitude, position.latitude);
        put_json_text(f, position.source);
        std::fputs("\",\"destination\":\"", f);
        put_json_text(f, position.destination);
        std::fputs("\",\"path\":\"", f);
        put_json_text(f, position.path);
        std::fprintf(f, "\",\"received\":\"%s\"}}", received);
    } else {
        std::fprintf(f, "\n<wpt lat=\"%.6f\" lon=\"%.6f\"><time>%s</time><name>", position.latitude,
                     position.longitude, received);
        put_xml_text(f, position.source);
        std::fputs("</name><desc>", f);
        put_xml_text(f, position.source);
        // Already escaped, so it skips put_xml_text, which would turn its ampersand into "&amp;".
        // The description reads as source>destination,path.
        std::fputs("&gt;", f);
        put_xml_text(f, position.destination);
        // An empty path drops its comma as well; the GeoJSON branch writes an empty string
        // instead.
        if (position.path[0] != '\0') {
            std::fputs(",", f);
            put_xml_text(f, position.path);
        }
        std::fputs("</desc></wpt>", f);
    }
    ++map->entries;
    return close_text(map);
}

void capture_close(CaptureFile *capture) {
    // Clearing the pointer makes a second close do nothing, and later capture_write calls return
    // kOk without writing.
    if (capture->file != nullptr) {
        std::fclose(capture->file);
        capture->file = nullptr;
    }
}

void map_close(MapFile *map) {
    // No closing text is needed here, since map_open and map_add have each left it in place.
    if (map->file != nullptr) {
        std::fclose(map->file);
        map->file = nullptr;
    }
}
