// posbeam-monitor: receives a KISS byte stream and prints each frame it
// decodes, one line per frame, in TNC2 monitor form.
//
//   posbeam-monitor [OPTION]... --pty                a virtual TNC: prints its device first
//   posbeam-monitor [OPTION]... --device PATH [--baud N]
//   posbeam-monitor [OPTION]... --listen [HOST:]PORT KISS over TCP, up to 16 senders at once
//   posbeam-monitor [OPTION]... --connect HOST:PORT  a KISS TCP TNC's client, connecting again
//   posbeam-monitor [OPTION]... FILE | -             a captured stream
//
// One run is one Monitor, which main owns. Each step returns Result and
// says on standard error, once, why it failed; main alone turns the steps'
// results into the exit status. Every text it says is in monitor_text.h.
//
//   options.cpp        the command line
//   loop.cpp           the one event loop everything waits on
//   console.cpp        standard output, gathered and written before each wait
//   frame.cpp          a frame decoded once into a MonitorFrame (frame.h)
//   report.cpp         what each frame leaves there, in the files and on the map
//   record_files.cpp   the record files opened under the day's names, and the next day's
//   position_file.cpp  a GeoJSON or GPX file of the positions heard (position_file.h)
//   stream.cpp         --pty, --device, a file: one stream of bytes
//   source_retry.cpp   a lost source opened again after the back-off
//   listen.cpp         --listen: the listening socket and its connections
//   acceptor.cpp       a listening socket and its accepts, for --listen and the map
//   connect.cpp        --connect: a TNC's KISS TCP port, connected again when lost
//   map.cpp            --http: the map's server started and said
//   map_state.cpp      the stations heard and their JSON (map_state.h)
//   http_request.cpp   an HTTP request read (http_request.h)
//   http_server.cpp    the map's HTTP server, on the same event loop (http_server.h)
//   map_routes.cpp     its routes: the page, its script, the stations, Leaflet
//   symbols.cpp        the APRS symbols' pictures, from Xastir's symbols.dat (symbols.h)
//   png_image.cpp      the PNG their sheet is served as (png_image.h)
//   page/              the page's HTML, CSS and JavaScript, built into the program
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/backoff.h"
#include "common/dated_name.h"
#include "common/event_loop.h"
#include "common/pcap.h"
#include "common/service_words.h"
#include "link/kiss.h"
#include "link/port.h"
#include "monitor/frame.h"
#include "monitor/http_server.h"
#include "monitor/map_routes.h"
#include "monitor/map_state.h"
#include "monitor/monitor_text.h"
#include "monitor/position_file.h"
#include "result.h"

constexpr int kMonitorUsageStatus = 2;
constexpr int kMonitorFailureStatus = 1;

constexpr int kConnectionsMax = 16;

// What one run holds at most at once, each sender and map client counted,
// against the loop's tables and the process's descriptors: one source's
// (the --listen listener and its senders; or a device, a pty, a file or a
// connect and its lookup), the map's listener and its clients.
constexpr std::size_t kMonitorWatchesMax = 1 + kConnectionsMax + 1 + kHttpSlots + 2;  // 100
// The accept retries of both listeners, each sender's idle timer, each map
// client's, the record files' look, a retry and a connect's time-out.
constexpr std::size_t kMonitorTimersMax = 2 + kConnectionsMax + kHttpSlots + 3;  // 101
static_assert(kMonitorWatchesMax <= kLoopWatchesMax);
static_assert(kMonitorTimersMax <= kLoopTimersMax);
// The descriptors: the three standard streams, the stop signal's pipe
// (2), the watched ones, a lookup's wake pair (2), a pty's two sides, the
// three record files and one file read at a time (a Leaflet file,
// symbols.dat, a map file's tail): 113, well below the 1024 a process is
// given unless its limit (RLIMIT_NOFILE) is set lower, the soft limit
// Linux and systemd give by default; the monitor's unit leaves it as it is.
constexpr std::size_t kMonitorDescriptorsMax = 3 + 2 + kMonitorWatchesMax + 2 + 2 + 3 + 1;
constexpr std::size_t kDefaultDescriptorLimit = 1024;
static_assert(kMonitorDescriptorsMax <= kDefaultDescriptorLimit);
constexpr long kIdleDefaultSeconds = 300;
constexpr long kIdleMaxSeconds = 86400;
constexpr long kBaudDefault = 9600;
constexpr long kBaudMax = 4000000;
constexpr long kCountMax = 1000000000L;
// --fade: a station not heard for this many minutes fades on the map; a
// week at most.
constexpr long kFadeDefaultMinutes = 60;
constexpr long kFadeMaxMinutes = 7 * 24 * 60;

enum class MonitorSource { kNone, kPty, kDevice, kListen, kConnect, kFile };

// What the command line asks for.
struct MonitorSettings {
    MonitorSource source;
    const char *argument;  // the device, the address or the file
    long baud;
    long frames_wanted;  // stop after this many good frames; 0: no limit
    long idle_seconds;
    const char *pcap;
    const char *geojson;
    const char *gpx;
    bool help;
    bool version;                 // --version: say the version and end
    char host[kTcpHostCapacity];  // --listen or --connect, split and checked
    char service[kTcpServiceCapacity];
    bool http;  // --http, its address split and checked
    char http_host[kTcpHostCapacity];
    char http_service[kTcpServiceCapacity];
    const char *tiles;              // --tiles, or the default
    const char *tiles_attribution;  // --tiles-attribution, or nullptr
    const char *symbols;            // --symbols, or nullptr: the system's (xastir-data)
    const char *leaflet;            // --leaflet, or nullptr: the system's (libjs-leaflet)
    long fade_minutes;              // --fade, or the default
    bool timestamps;                // --timestamps: every line begins with its UTC time
    // --service FILE: a service unit's run, configured by FILE: a refused
    // command line names the key of FILE that gave the word
    // (common/service_words.h), in one line without the usage.
    const char *service_file;
};

// Standard output, gathered and written before the monitor waits (and
// when the block is full): a terminal sees each frame at once,
// and a file read to its end costs one write per block, not per frame.
// With --timestamps every line that has text begins with its UTC time
// (common/clock.h's LineStamp, as posbeam's lines).
constexpr std::size_t kMonitorOutputCapacity = 64 * 1024;
struct MonitorOutput {
    std::size_t used;
    bool failed;                 // said on standard error; nothing more is written
    long long stop_deadline_ms;  // see output_write
    LineStamp stamp;             // and where the text left its line
    char block[kMonitorOutputCapacity];
};

// The names the record files are open under, made from their options'
// patterns for the UTC day they are open for (common/dated_name.h), and
// the timer of the look at them each second (record_files.cpp).
struct RecordNames {
    char pcap[kDatedNameCapacity];
    char geojson[kDatedNameCapacity];
    char gpx[kDatedNameCapacity];
    long long day;  // days since 1970
    LoopId look;
};
// The pcap records of one read from the source, written at once: a
// record is 16 bytes more than its frame, which in the read had two FENDs
// at least.
constexpr std::size_t kMonitorCaptureBatchCapacity = 2 * kMonitorReadMax;

struct Monitor;

// One sender on the listening socket, with its own decoder, so that frames
// from two senders never mix.
struct Connection {
    Monitor *monitor;
    SocketHandle fd;  // kNoSocket: a free slot
    KissDecoder decoder;
    long long last_heard_ms;
    char peer[kSocketAddressTextCapacity];
    LoopId watch;
    LoopId idle;  // due when it has been silent for --idle (or earlier: it looks again)
};

// One run. Everything it waits for is registered with its one event loop:
// the source (a pty, a device, a file, the listener and its connections,
// or the connect to a TNC), the map's server and its clients, and their
// time-outs as timers; standard output is written before every wait, and a
// stop signal ends any wait at once.
struct Monitor {
    MonitorSettings settings;
    EventLoop loop;
    MonitorOutput output;
    KissDecoder decoder;  // the stream of --pty, --device, a file or --connect
    MonitorFrame frame;
    char line[kMonitorLineCapacity];
    long good_frames;
    bool files_failed;  // a pcap or map file could not be written (said, and given up)
    PcapFile capture;
    unsigned char capture_batch[kMonitorCaptureBatchCapacity];
    PositionFile geojson;
    PositionFile gpx;
    RecordNames record_names;
    Connection connections[kConnectionsMax];
    MapState map;  // --http: the stations heard
    HttpServer http;
    MapRoutes routes;
};

// A source that is opened again when lost (--connect, --device): the
// waits of common/backoff.h, each said first and then waited on a timer
// of the loop, after which `again` tries the source once more. A frame
// that came while the source was up counts as its having carried one.
constexpr std::size_t kSourceRetryLineCapacity =
    kDeviceCapacity + kTcpServiceCapacity + kPortErrorCapacity + 64;
struct SourceRetry {
    Monitor *monitor;
    Backoff backoff;
    long good_frames_at_up;  // the monitor's good frames when the source came up
    LoopId timer;
    void (*again)(void *context);
    void *context;
    char line[kSourceRetryLineCapacity];
};
void source_retry_init(SourceRetry *retry, Monitor *m, void (*again)(void *context), void *context);
// The source is up.
void source_retry_up(SourceRetry *retry);
// The source failed or was lost: says `format` (the source as given, `why`,
// the wait in seconds) and tries again after the wait. kFailed when no
// timer could be had (said; the loop's run ends).
Result source_retry_after(SourceRetry *retry, const char *format, const char *why);
void source_retry_cancel(SourceRetry *retry);

// Readies a Monitor for a run: its loop on the system's clocks, standard
// output written before every wait, no source, no server.
void monitor_init(Monitor *m);

// Reads the command line into m->settings; kFailed after saying what is
// wrong and the usage on standard error. --help is kOk with settings.help.
Result monitor_parse_options(int argc, char **argv, Monitor *m);
void monitor_print_help(Monitor *m);

// Opens the pcap and map files asked for, under the names of the day on
// the loop's clock, and looks at them each second: a dated name goes on in
// the file of the day (begun at 00:00 UTC, and followed when the clock is
// set either way), and a file replaced or cut under the monitor is
// followed (common/record_file.h). A file that fails is said once and
// given up (files_failed).
Result monitor_open_files(Monitor *m);
// A frame received at `at`: its capture record and, when it has one, its
// position's entries, batched in the files of the day of `at`.
void monitor_record(Monitor *m, WallClock at, const std::uint8_t *frame, std::size_t length,
                    const MonitorPosition *position);
// What is batched, written with one call per file: after each read from
// the source, so that each file is whole after it.
void monitor_write_files(Monitor *m);
// Writes what is batched and closes the files.
void monitor_close_files(Monitor *m);

// True when the run is over: a stop signal, an output that failed, or the
// frames asked for have come.
bool monitor_done(const Monitor *m);

// Text on standard output; a line, "[PEER] " first when a peer is named.
// With --timestamps each line that has text begins with the UTC time it
// is said at; monitor_say_at's with `utc_ms` (milliseconds since 1970),
// the time its frame was received.
void monitor_write(Monitor *m, const char *text, std::size_t length);
void monitor_say(Monitor *m, const char *peer, const char *text);
void monitor_say_at(Monitor *m, long long utc_ms, const char *peer, const char *text);
// Writes what was gathered; kFailed once standard output has failed.
Result monitor_flush(Monitor *m);

// Takes received bytes into `decoder`, reporting each frame that ends
// (its line, its capture record, its position), until the run is done,
// which ends the loop's run.
void monitor_take(Monitor *m, KissDecoder *decoder, const unsigned char *bytes, std::size_t count,
                  const char *peer);
// At the end of a stream: a frame it cut off is reported.
void monitor_end_stream(Monitor *m, KissDecoder *decoder, const char *peer);

// --http: starts the map's server on the loop, and says where it is
// (monitor_announce_map, which --pty calls after its own first line).
Result monitor_start_map(Monitor *m);
void monitor_announce_map(Monitor *m);
void monitor_stop_map(Monitor *m);

// Waits on the loop and serves all that is registered with it until a
// callback ends the run (a source's end, monitor_done) or a stop signal;
// kFailed after a failure of the wait itself, which it says. After a
// source has ended, the map goes on being served this way.
Result monitor_run_loop(Monitor *m);

// The sources. Each registers with the loop and runs it until its end or
// monitor_done(); kFailed after a failure it has said.
Result monitor_run_pty(Monitor *m);
Result monitor_run_connect(Monitor *m);
Result monitor_run_device(Monitor *m);
Result monitor_run_file(Monitor *m);
Result monitor_run_listen(Monitor *m);

// Decodes one stream of bytes (a file, standard input, a pty) until its
// end, an error, the frame count or a stop; kFailed after a failure, which
// it says.
Result monitor_decode_stream(Monitor *m, ByteStream *bytes);
