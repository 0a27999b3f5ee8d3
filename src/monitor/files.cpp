// The files the command line asks for: the pcap capture and the map
// files, opened before the source and closed after it.
#include <cstdio>

#include "monitor/monitor.h"

// Opens the capture and the two map files that the settings name, stopping at the first that
// fails, and closes them all together. Files opened before a failure stay open until
// monitor_close_files.
Result monitor_open_files(Monitor *m) {
    const MonitorSettings &s = m->settings;
    char reason[kPcapReasonCapacity];
    if (s.pcap != nullptr && pcap_open(&m->capture, s.pcap, reason) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.pcap, reason);
        return Result::kFailed;
    }
    // A cut tail is only told, and opening goes on. This is read without a pcap name too, so
    // capture must start out zeroed.
    if (m->capture.cut_bytes > 0) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.pcap, kRecordFileCutTail);
    }
    char map_reason[kMapReasonCapacity];
    if (s.geojson != nullptr &&
        map_open(&m->geojson, s.geojson, MapFormat::kGeoJson, map_reason) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.geojson, map_reason);
        return Result::kFailed;
    }
    if (m->geojson.cut) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.geojson, kMapCutTail);
    }
    if (s.gpx != nullptr && map_open(&m->gpx, s.gpx, MapFormat::kGpx, map_reason) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.gpx, map_reason);
        return Result::kFailed;
    }
    if (m->gpx.cut) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.gpx, kMapCutTail);
    }
    return Result::kOk;
}

// Nothing is checked first, so each close has to accept a file that was never opened.
void monitor_close_files(Monitor *m) {
    pcap_close(&m->capture);
    map_close(&m->geojson);
    map_close(&m->gpx);
}
