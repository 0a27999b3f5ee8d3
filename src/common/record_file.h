// A record file as its writer keeps it: posbeam's and the monitor's pcap
// capture (common/pcap.h), the monitor's GeoJSON and GPX files
// (monitor/position_file.h). What it is made of (a header and records, an
// opening, entries and a closing) is its kind's; what this keeps is the
// same for every kind:
//
//   - one writer at a time: the file is locked while it is open;
//   - the place it is written at, kept here, never asked of the system;
//   - the records of one read from a source batched and written with one
//     call, the closing bytes after them, so that the file is whole after
//     each write;
//   - what happens to it under its writer, seen at each look (before the
//     first record of a batch, and whenever the writer looks, such as the
//     monitor each second): another file at its path, or none (logrotate's
//     create, an operator's mv or rm) is seen by its identity, and the file
//     at the path is written from then on; the same file, shorter than it
//     was written (logrotate's copytruncate), is begun again from its
//     opening. After each write its first byte is read back: a file cut
//     between the look and the write (the write then lands after a hole of
//     zeros) is begun again and the batch written again.
//
//   record_file_open -> take (the kind's: gone on with, or begun)
//   record_file_reserve / record_file_commit ... record_file_flush
//   record_file_look (as often as the writer likes)
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/file_io.h"
#include "result.h"

constexpr std::size_t kRecordReasonCapacity = 128;
// The longest opening of a kind (the GPX opening), and closing.
constexpr std::size_t kRecordOpeningCapacity = 256;
constexpr std::size_t kRecordClosingCapacity = 16;
// What is read at once when a file is gone through at its open.
constexpr std::size_t kRecordReadBlock = 64 * 1024;
// The most records batched at once: those of a read of 64 KiB of frames
// of a position (33 bytes of KISS at least).
constexpr std::size_t kRecordBatchRecordsMax = 2048;

// Why a record file that another program (or another run) has open for
// writing is refused.
inline constexpr char kRecordFileInUse[] = "being written by another program (locked)";
// What is said, once, of a file that was not the one at its path any more,
// and of one cut under its writer.
inline constexpr char kRecordFileReplaced[] =
    "replaced, moved or removed while it was written; it goes on in the file now at its path";
inline constexpr char kRecordFileCut[] =
    "cut while it was written (shorter than written); it is begun again from its opening";
// What is said, once, when the path cannot be looked at (the system's
// reason): the file open is written on, and one put in its place is not
// seen until the path can be looked at again.
inline constexpr char kRecordFileUnseen[] =
    "its path cannot be looked at (%s); it goes on in the file open, and one put in its "
    "place is not seen until it can";

struct RecordFile;

// How a kind takes a file just opened and locked, at the open and when
// another file is found at the path: it reads what it needs (file_read_at
// on `number`) and either goes on after the file's records (sets `end`,
// `has_records`, `tail`, `tail_bytes`) or begins it (record_file_begin),
// after setting `opening` (and `closing`). kFailed with why in `reason`
// when the file is not one of its kind: it is left as it is.
using RecordTake = Result (*)(RecordFile *file, void *owner);

// What the take dropped of the file's end.
enum class RecordTail {
    kWhole,
    kCutOff,   // a record cut off (a full disk, a power cut)
    kForeign,  // bytes that are not of its kind after its last whole record
};

// A RecordFile of zeros is one that is not open.
struct RecordFile {
    bool open;
    FileNumber number;      // while open
    const char *path;       // as given, for as long as it is open
    FileIdentity identity;  // of the file open
    long long end;          // where its records end: the next are written there
    bool has_records;       // any after the opening
    // What begins a file of its kind, to begin it again after a cut, and
    // what follows its records, written again after each batch.
    unsigned char opening[kRecordOpeningCapacity];
    std::size_t opening_length;
    char closing[kRecordClosingCapacity];
    std::size_t closing_length;
    // The bytes at a batch's head that a file's first record goes without
    // (the GeoJSON comma between entries).
    std::size_t first_skip;
    RecordTake take;
    void *owner;
    // The records not yet written, in the writer's buffer, and where each
    // ends in it (so that a disk that has room for some keeps them).
    unsigned char *batch;
    std::size_t batch_capacity;
    std::size_t batched;
    std::size_t records_batched;
    std::uint32_t record_ends[kRecordBatchRecordsMax];
    // What happened to it, for its writer to say once and clear: another
    // file was found at its path (`replaced`), it was cut under the writer
    // and begun again (`cut`); what its last take dropped.
    bool replaced;
    bool cut;
    // The path could not be looked at: the system's error, for the writer
    // to say once and clear; `unseen` while that lasts.
    int unseen_error;
    bool unseen;
    RecordTail tail;
    long long tail_bytes;
    char reason[kRecordReasonCapacity];  // after kFailed: why
};

// Readies a file that is not open, batching in the caller's `batch`, which
// must hold a kind's longest record and closing.
void record_file_init(RecordFile *file, unsigned char *batch, std::size_t capacity);
bool record_file_is_open(const RecordFile *file);

// Opens, creating it when missing, locks (kRecordFileInUse when another
// holds it) and takes the file at `path`. kFailed with `reason`; the file
// is then closed and left as it is.
Result record_file_open(RecordFile *file, const char *path, RecordTake take, void *owner);

// Cuts the file to nothing and writes its opening and closing: its records
// begin after the opening. For a take, and after a cut.
Result record_file_begin(RecordFile *file);

// The look: another file, or none, at the path is opened (and taken) in
// its place, `replaced` set; the same file, shorter than written, is begun
// again, `cut` set; a path that cannot be looked at (its folder made
// unreadable or replaced by a file) leaves the file open as it is,
// `unseen_error` set the first time. kFailed with `reason` when the file
// at the path cannot be opened or is refused: none is open then.
Result record_file_look(RecordFile *file);

// Room for a record of at most `most` bytes at the batch's end, for the
// kind to write into and then record_file_commit: the batch is written
// first when it has no room, and the file looked at when the batch is
// empty. nullptr with `reason` when either fails (the file is closed).
unsigned char *record_file_reserve(RecordFile *file, std::size_t most);
void record_file_commit(RecordFile *file, std::size_t used);

// Writes the batch at the file's end, its closing after it, in one call.
// kFailed with `reason` (a full disk): the records that fit are written
// one by one, the file is cut back to its last whole record and its
// closing, and closed.
Result record_file_flush(RecordFile *file);

// Closes the file; what is still batched is dropped (flush first).
void record_file_close(RecordFile *file);
