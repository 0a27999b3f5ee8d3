// The record files the command line asks for: the pcap capture and the
// position files, opened before the source and closed after it, each
// following the clock and the disk:
//
//   - a name with a date in it (common/dated_name.h) is the day's on the
//     loop's UTC clock at each entry, and at each look, so that the day's
//     files begin at 00:00 UTC without a frame, and a clock set forward or
//     back is followed either way;
//   - at each look, and before the first entry of each read, a file
//     replaced, moved or removed under the monitor, or cut under it
//     (common/record_file.h), is seen and said once;
//   - the entries of one read from the source are batched and written
//     with one call per file (monitor_write_files), after the read.
//
// The look is a timer on the loop each second while a file is open.
#include <cstdio>
#include <cstring>

#include "monitor/monitor.h"

namespace {

// How often the files are looked at.
constexpr long long kLookIntervalMs = 1000;

long long utc_seconds(long long utc_ms) {
    return utc_ms >= 0 ? utc_ms / 1000 : -((-utc_ms + 999) / 1000);
}

long long day_of(long long utc_seconds) {
    return dated_name_next_day(utc_seconds) / kSecondsPerDay - 1;
}

// The file of one option: its pattern, the name made of it, and how it
// opens.
enum class Kind { kPcap, kGeoJson, kGpx };
constexpr Kind kKinds[] = {Kind::kPcap, Kind::kGeoJson, Kind::kGpx};

const char *pattern_of(const Monitor *m, Kind kind) {
    switch (kind) {
        case Kind::kPcap:
            return m->settings.pcap;
        case Kind::kGeoJson:
            return m->settings.geojson;
        case Kind::kGpx:
            break;
    }
    return m->settings.gpx;
}

char (&name_of(Monitor *m, Kind kind))[kDatedNameCapacity] {
    switch (kind) {
        case Kind::kPcap:
            return m->record_names.pcap;
        case Kind::kGeoJson:
            return m->record_names.geojson;
        case Kind::kGpx:
            break;
    }
    return m->record_names.gpx;
}

RecordFile *record_of(Monitor *m, Kind kind) {
    switch (kind) {
        case Kind::kPcap:
            return &m->capture.file;
        case Kind::kGeoJson:
            return &m->geojson.file;
        case Kind::kGpx:
            break;
    }
    return &m->gpx.file;
}

// What is said of the kind's file when it fails ("cannot write the GPX
// file"), and of what its open dropped of its end.
const char *what_of(Kind kind) {
    return kind == Kind::kPcap ? "pcap" : kind == Kind::kGeoJson ? "GeoJSON" : "GPX";
}

void say_tail(Monitor *m, Kind kind) {
    RecordFile *file = record_of(m, kind);
    const bool pcap = kind == Kind::kPcap;
    if (file->tail == RecordTail::kCutOff) {
        monitor_complain(monitor_text::kFailedBecause, name_of(m, kind),
                         pcap ? kRecordFileCutTail : kPositionFileCutTail);
    } else if (file->tail == RecordTail::kForeign) {
        char why[kRecordReasonCapacity];
        std::snprintf(why, sizeof why, pcap ? kPcapForeignTail : kPositionFileForeignTail,
                      file->tail_bytes);
        monitor_complain(monitor_text::kFailedBecause, name_of(m, kind), why);
    }
    file->tail = RecordTail::kWhole;
}

// What happened to the file under the monitor since it was last said,
// each once.
void say_changes(Monitor *m, Kind kind) {
    RecordFile *file = record_of(m, kind);
    if (file->replaced) {
        monitor_complain(monitor_text::kFailedBecause, name_of(m, kind), kRecordFileReplaced);
        file->replaced = false;
    }
    if (file->cut) {
        monitor_complain(monitor_text::kFailedBecause, name_of(m, kind), kRecordFileCut);
        file->cut = false;
    }
    if (file->unseen_error != 0) {
        char why[kRecordReasonCapacity + sizeof kRecordFileUnseen];
        std::snprintf(why, sizeof why, kRecordFileUnseen, std::strerror(file->unseen_error));
        monitor_complain(monitor_text::kFailedBecause, name_of(m, kind), why);
        file->unseen_error = 0;
    }
    say_tail(m, kind);
}

// A file that failed (a write, or the file found at its path) is said
// once and given up; the monitor goes on receiving, and ends with status 1.
void give_up(Monitor *m, Kind kind) {
    say_changes(m, kind);
    RecordFile *file = record_of(m, kind);
    monitor_complain(monitor_text::kCannotWriteFile, what_of(kind), file->reason);
    record_file_close(file);
    m->files_failed = true;
}

// Opens the file of `kind` under its name: kFailed after saying why.
Result open_file(Monitor *m, Kind kind) {
    const char *name = name_of(m, kind);
    if (kind == Kind::kPcap) {
        char reason[kPcapReasonCapacity];
        if (pcap_open(&m->capture, name, reason) != Result::kOk) {
            monitor_complain(monitor_text::kFailedBecause, name, reason);
            return Result::kFailed;
        }
    } else {
        PositionFile *map = kind == Kind::kGeoJson ? &m->geojson : &m->gpx;
        char reason[kPositionFileReasonCapacity];
        if (position_file_open(
                map, name, kind == Kind::kGeoJson ? PositionFormat::kGeoJson : PositionFormat::kGpx,
                reason) != Result::kOk) {
            monitor_complain(monitor_text::kFailedBecause, name, reason);
            return Result::kFailed;
        }
    }
    say_tail(m, kind);
    return Result::kOk;
}

// Writes what is batched for the file; a failure is given up.
void write_file(Monitor *m, Kind kind) {
    RecordFile *file = record_of(m, kind);
    if (record_file_flush(file) != Result::kOk) {
        give_up(m, kind);
        return;
    }
    say_changes(m, kind);
}

// The UTC day of `utc_ms` is not the files' any more: each dated file
// that is still written goes on in the file of that day (made anew, or
// gone on with when it is there: a clock set back comes back to its
// day's file). One that cannot be opened is said and given up, as a file
// that cannot be written; the monitor goes on receiving.
void follow_the_day(Monitor *m, long long utc_ms) {
    const long long now = utc_seconds(utc_ms);
    m->record_names.day = day_of(now);
    for (const Kind kind : kKinds) {
        const char *pattern = pattern_of(m, kind);
        char name[kDatedNameCapacity];
        bool dated = false;
        if (pattern == nullptr || !record_file_is_open(record_of(m, kind)) ||
            dated_name_check(pattern, &dated) != Result::kOk || !dated ||
            dated_name_make(pattern, now, name) != Result::kOk ||
            std::strcmp(name, name_of(m, kind)) == 0) {
            continue;  // none, given up after a failure, one for ever, or the same name
        }
        write_file(m, kind);
        record_file_close(record_of(m, kind));
        std::memcpy(name_of(m, kind), name, sizeof name);
        if (open_file(m, kind) != Result::kOk) {
            m->files_failed = true;
        }
    }
}

void on_look(EventLoop *, void *context);

void look_again(Monitor *m) {
    m->record_names.look =
        loop_add_timer(&m->loop, loop_now_ms(&m->loop) + kLookIntervalMs, on_look, m);
    if (m->record_names.look.slot < 0) {
        monitor_complain("%s", monitor_text::kFilesNotLookedAt);
    }
}

// Each second: the day, and what happened to each file under the monitor.
void on_look(EventLoop *, void *context) {
    Monitor *m = static_cast<Monitor *>(context);
    m->record_names.look = kNoLoopId;
    const long long utc_ms = loop_utc_ms(&m->loop);
    if (day_of(utc_seconds(utc_ms)) != m->record_names.day) {
        follow_the_day(m, utc_ms);
    }
    for (const Kind kind : kKinds) {
        RecordFile *file = record_of(m, kind);
        if (!record_file_is_open(file)) {
            continue;
        }
        if (record_file_look(file) != Result::kOk) {
            give_up(m, kind);
            continue;
        }
        say_changes(m, kind);
    }
    look_again(m);
}

}  // namespace

Result monitor_open_files(Monitor *m) {
    const long long utc_ms = loop_utc_ms(&m->loop);
    const long long now = utc_seconds(utc_ms);
    m->record_names.day = day_of(now);
    bool any = false;
    for (const Kind kind : kKinds) {
        const char *pattern = pattern_of(m, kind);
        if (pattern == nullptr) {
            continue;
        }
        bool dated = false;
        if (dated_name_check(pattern, &dated) != Result::kOk ||
            dated_name_make(pattern, now, name_of(m, kind)) != Result::kOk) {
            monitor_complain(monitor_text::kFailedBecause, pattern, kDatedNameRefused);
            return Result::kFailed;
        }
        if (open_file(m, kind) != Result::kOk) {
            return Result::kFailed;
        }
        any = true;
    }
    if (any) {
        look_again(m);
    }
    return Result::kOk;
}

void monitor_record(Monitor *m, WallClock at, const std::uint8_t *frame, std::size_t length,
                    const MonitorPosition *position) {
    if (day_of(at.seconds) != m->record_names.day) {
        follow_the_day(m, at.seconds * 1000 + at.microseconds / 1000);
    }
    if (pcap_add(&m->capture, at, frame, length) != Result::kOk) {
        give_up(m, Kind::kPcap);
    }
    if (position == nullptr) {
        return;
    }
    if (position_file_add(&m->geojson, *position, at) != Result::kOk) {
        give_up(m, Kind::kGeoJson);
    }
    if (position_file_add(&m->gpx, *position, at) != Result::kOk) {
        give_up(m, Kind::kGpx);
    }
}

void monitor_write_files(Monitor *m) {
    for (const Kind kind : kKinds) {
        if (record_of(m, kind)->batched > 0) {
            write_file(m, kind);
        }
    }
}

void monitor_close_files(Monitor *m) {
    loop_cancel_timer(&m->loop, &m->record_names.look);
    monitor_write_files(m);
    for (const Kind kind : kKinds) {
        record_file_close(record_of(m, kind));
    }
}
