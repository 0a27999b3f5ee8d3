// The monitor's position files beside its console (its pcap capture is
// common/pcap.h): the positions heard as GeoJSON and as GPX. Each file is
// complete and valid after every frame, so a viewer may read it while the
// monitor runs, a killed monitor leaves a usable file, and the next run
// goes on with it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/clock.h"
#include "monitor/frame.h"
#include "result.h"

// A text file whose last bytes close it (GeoJSON's "]}", GPX's "</gpx>"):
// each new entry is written over the closing bytes, which then follow it.
enum class PositionFormat { kGeoJson, kGpx };
constexpr std::size_t kPositionFileFormCapacity = 384;
// The forms an entry of this program's has: a station's own position's,
// an object's or item's (with its sender), and the form of the entries
// earlier versions wrote (without kind and sender), whose files go on.
constexpr std::size_t kPositionFileForms = 3;
struct PositionFile {
    std::FILE *file;  // null: not asked for
    PositionFormat format;
    off_t closing_at;  // where the closing bytes begin
    long entries;
    bool cut;  // its end was cut off: it went on after its last whole entry
    // The forms of an entry ('#' a number, '$' a text), by which its
    // entries are known for this program's.
    char forms[kPositionFileForms][kPositionFileFormCapacity];
};
// Opens the file: a new or empty one is begun, an existing one of the same
// format (written by this program) goes on after its entries, and one of
// its own whose end was cut off (a full disk, a power cut) after its last
// whole entry (`cut` says so; the cut entry is dropped). Any other file is
// refused and left as it is, and so is a file another program has locked
// (common/pcap.h's record_file_lock: one writer at a time). kFailed with
// the reason.
constexpr std::size_t kPositionFileReasonCapacity = 128;
// What is said of a file whose last entry was cut off.
inline constexpr char kPositionFileCutTail[] =
    "its last entry was cut off; it goes on after the last whole one";
Result position_file_open(PositionFile *map, const char *path, PositionFormat format,
                          char (&reason)[kPositionFileReasonCapacity]);
Result position_file_add(PositionFile *map, const MonitorPosition &position, WallClock at);

// Each close flushes; a failure to write is reported by the calls above
// (errno says why).
void position_file_close(PositionFile *map);
