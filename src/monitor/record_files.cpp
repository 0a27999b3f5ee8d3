// The record files the command line asks for: the pcap capture and the
// position files, opened before the source and closed after it. A name with a
// date in it (common/dated_name.h) is made for the day on the loop's UTC
// clock, and a timer on the loop begins the next day's files at 00:00 UTC.
#include <cstdio>
#include <cstring>

#include "monitor/monitor.h"

namespace {

long long utc_seconds(const Monitor *m) {
    const long long ms = loop_utc_ms(&m->loop);
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// The file of one option: its pattern, the name made of it, and how it
// opens and closes.
enum class Kind { kPcap, kGeoJson, kGpx };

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

bool is_open(const Monitor *m, Kind kind) {
    switch (kind) {
        case Kind::kPcap:
            return m->capture.file != nullptr;
        case Kind::kGeoJson:
            return m->geojson.file != nullptr;
        case Kind::kGpx:
            break;
    }
    return m->gpx.file != nullptr;
}

void close_file(Monitor *m, Kind kind) {
    switch (kind) {
        case Kind::kPcap:
            pcap_close(&m->capture);
            return;
        case Kind::kGeoJson:
            position_file_close(&m->geojson);
            return;
        case Kind::kGpx:
            position_file_close(&m->gpx);
            return;
    }
}

// Opens the file of `kind` under `name`: kFailed after saying why.
Result open_file(Monitor *m, Kind kind, const char *name) {
    if (kind == Kind::kPcap) {
        char reason[kPcapReasonCapacity];
        if (pcap_open(&m->capture, name, reason) != Result::kOk) {
            monitor_complain(monitor_text::kFailedBecause, name, reason);
            return Result::kFailed;
        }
        if (m->capture.cut_bytes > 0) {
            monitor_complain(monitor_text::kFailedBecause, name, kRecordFileCutTail);
        }
        return Result::kOk;
    }
    PositionFile *map = kind == Kind::kGeoJson ? &m->geojson : &m->gpx;
    char reason[kPositionFileReasonCapacity];
    if (position_file_open(map, name,
                           kind == Kind::kGeoJson ? PositionFormat::kGeoJson : PositionFormat::kGpx,
                           reason) != Result::kOk) {
        monitor_complain(monitor_text::kFailedBecause, name, reason);
        return Result::kFailed;
    }
    if (map->cut) {
        monitor_complain(monitor_text::kFailedBecause, name, kPositionFileCutTail);
    }
    return Result::kOk;
}

constexpr Kind kKinds[] = {Kind::kPcap, Kind::kGeoJson, Kind::kGpx};

void on_new_day(EventLoop *, void *context);

// The timer of the next 00:00 UTC, on the loop's monotonic clock.
void wait_for_next_day(Monitor *m) {
    const long long utc_ms = loop_utc_ms(&m->loop);
    const long long next_ms = dated_name_next_day(utc_seconds(m)) * 1000;
    m->record_names.new_day =
        loop_add_timer(&m->loop, loop_now_ms(&m->loop) + (next_ms - utc_ms), on_new_day, m);
    if (m->record_names.new_day.slot < 0) {
        monitor_complain("%s", monitor_text::kNextDayNotBegun);
    }
}

// 00:00 UTC: each dated file that is still written goes on in the file
// of the new day. One that cannot be opened is said and given up, as a
// file that cannot be written; the monitor goes on receiving.
void on_new_day(EventLoop *, void *context) {
    Monitor *m = static_cast<Monitor *>(context);
    m->record_names.new_day = kNoLoopId;
    const long long now = utc_seconds(m);
    for (const Kind kind : kKinds) {
        const char *pattern = pattern_of(m, kind);
        char name[kDatedNameCapacity];
        bool dated = false;
        if (pattern == nullptr || !is_open(m, kind) ||
            dated_name_check(pattern, &dated) != Result::kOk || !dated ||
            dated_name_make(pattern, now, name) != Result::kOk ||
            std::strcmp(name, name_of(m, kind)) == 0) {
            // None, given up after a failure, one for ever, or the same
            // day still (the timer came early: the clock was set back).
            continue;
        }
        close_file(m, kind);
        std::memcpy(name_of(m, kind), name, sizeof name);
        if (open_file(m, kind, name_of(m, kind)) != Result::kOk) {
            m->files_failed = true;
        }
    }
    wait_for_next_day(m);
}

}  // namespace

Result monitor_open_files(Monitor *m) {
    const long long now = utc_seconds(m);
    bool any_dated = false;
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
        any_dated = any_dated || dated;
        if (open_file(m, kind, name_of(m, kind)) != Result::kOk) {
            return Result::kFailed;
        }
    }
    if (any_dated) {
        wait_for_next_day(m);
    }
    return Result::kOk;
}

void monitor_close_files(Monitor *m) {
    loop_cancel_timer(&m->loop, &m->record_names.new_day);
    pcap_close(&m->capture);
    position_file_close(&m->geojson);
    position_file_close(&m->gpx);
}
