// The monitor's position files beside its console (its pcap capture is
// common/pcap.h): the positions heard as GeoJSON and as GPX. Each file is
// complete and valid after every read from the source, so a viewer may
// read it while the monitor runs, a killed monitor leaves a usable file,
// and the next run goes on with it. Each is a record file
// (common/record_file.h): locked, its entries batched and written with
// one call (their closing after them), a file replaced or cut under the
// monitor seen at each look.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/clock.h"
#include "common/record_file.h"
#include "monitor/frame.h"
#include "result.h"

// A text file whose last bytes close it (GeoJSON's "]}", GPX's "</gpx>"):
// each batch of entries is written over the closing bytes, which then
// follow it.
enum class PositionFormat { kGeoJson, kGpx };
constexpr std::size_t kPositionFileFormCapacity = 384;
// The forms an entry of this program's has: a station's own position's,
// an object's or item's (with its sender), and the form of the entries
// earlier versions wrote (without kind and sender), whose files go on.
constexpr std::size_t kPositionFileForms = 3;
// The entries of one read from the source, written at once: a read of
// positions as TNCs send them (about 40 bytes of KISS each, about 210
// bytes of GeoJSON and 160 of GPX) fits; one of shorter frames or longer
// entries is written as often as the batch fills.
constexpr std::size_t kPositionBatchCapacity = 8 * kMonitorReadMax;
struct PositionFile {
    RecordFile file;  // not open: not asked for; its end is where the closing begins
    PositionFormat format;
    // The forms of an entry ('#' a number, '$' a text), by which its
    // entries are known for this program's.
    char forms[kPositionFileForms][kPositionFileFormCapacity];
    // The time of the last entry as its text, made again when the second
    // changes.
    long long received_second;
    char received[kIsoTimeLength + 1];
    unsigned char batch[kPositionBatchCapacity];
};
// Opens the file: a new or empty one is begun, an existing one of the same
// format (written by this program) goes on after its entries, one of its
// own whose end was cut off (a full disk, a power cut) after its last
// whole entry, and one whose last bytes are not whole entries (zeros after
// a power cut) after its last whole entry too (file.tail says which, and
// how much was dropped); one with no whole entry before such bytes is
// refused. Any other file is refused and left as it is, and so is a file
// another program has locked (one writer at a time). kFailed with the
// reason.
constexpr std::size_t kPositionFileReasonCapacity = kRecordReasonCapacity;
// What is said of a file whose last entry was cut off; and, with their
// number, of one whose last bytes are not whole entries.
inline constexpr char kPositionFileCutTail[] =
    "its last entry was cut off; it goes on after the last whole one";
inline constexpr char kPositionFileForeignTail[] =
    "its last %lld bytes are not whole entries; it goes on after the last whole one";
Result position_file_open(PositionFile *map, const char *path, PositionFormat format,
                          char (&reason)[kPositionFileReasonCapacity]);
bool position_file_is_open(const PositionFile *map);
// An entry, batched (the file looked at first when nothing is batched
// yet); kOk without a file. kFailed with why in file.reason: the file is
// closed, whole.
Result position_file_add(PositionFile *map, const MonitorPosition &position, WallClock at);
// What is batched, written with its closing in one call.
Result position_file_flush(PositionFile *map);

// Writes what is batched and closes the file; a writer that must know
// whether that write failed flushes first.
void position_file_close(PositionFile *map);
