// Every text posbeam-monitor says: on standard output (its lines, and what
// it says of its sources), and on standard error (its failures, each after
// kProgramPrefix). The options' own help lines stay with their rows
// (options.cpp).
#pragma once

#include "common/const_text.h"
#include "common/version.h"

namespace monitor_text {

// The usage: with --help, and on standard error after a refused command
// line.
constexpr char kUsage[] =
    "Usage: posbeam-monitor [--count N] [--idle SECONDS] [--pcap FILE] [--geojson FILE]\n"
    "                       [--gpx FILE] [--http [HOST:]PORT [--tiles URL-TEMPLATE\n"
    "                       [--tiles-attribution TEXT]] [--symbols DIR] [--leaflet DIR]\n"
    "                       [--fade MINUTES]] [--timestamps] [--help]\n"
    "                       (--pty | --device PATH [--baud N] | --listen [HOST:]PORT |\n"
    "                        --connect HOST:PORT | FILE | -)\n";
constexpr char kOptionsHeading[] = "\nOptions, before the source (\"--\" ends them); one source:\n";
constexpr char kOptionsEnd[] =
    "Or, as the source, a captured stream: FILE, or - for standard input.\n";
constexpr auto kVersionLine = text_joined("posbeam-monitor version ", kVersion);

// ---------------------------------------------------------------- standard error
//
// printf formats, each after kProgramPrefix and before a line end; the
// arguments named in the comment.

constexpr char kProgramPrefix[] = "posbeam-monitor: ";
// A refused command line: the word as given, why; then the usage.
constexpr char kCommandLineRefused[] = "%s: %s";
// A service's refused command line (--service): the key to mend, the
// file, the refusal as kCommandLineRefused says it; or, for a word of the
// unit's own, the file and the refusal.
constexpr char kServiceUnfit[] = "not started: mend %s in %s (%s)";
constexpr char kServiceUnfitOwnWord[] =
    "not started: a word of the unit's own, not of %s, was refused (%s)";
// A file, a device, a pattern or a call, and the reason it failed.
constexpr char kFailedBecause[] = "%s: %s";
// The source as given (or nothing), when the loop has no room left.
constexpr char kTooManyWaits[] = "%s: too many waits at once";
constexpr char kTooManyWaitsAtAll[] = "too many waits at once";
constexpr char kCannotWatchPort[] = "this port cannot be watched";
// --connect's address, and why it cannot work.
constexpr char kConnectFails[] = "--connect %s: %s";
// --listen's address, why.
constexpr char kCannotListen[] = "cannot listen on %s: %s";
// --http: host, port, why; or why alone.
constexpr char kCannotServeMapOn[] = "cannot serve the map on %s:%s: %s";
constexpr char kCannotServeMap[] = "cannot serve the map: %s";
constexpr char kLeafletPathTooLong[] = "cannot serve the map: %s: path too long";  // the folder
// Windows: the program's own path, where the map's files are beside it,
// could not be had (the system's error number).
// --pty where the system has no pseudo-terminals (Windows).
constexpr char kNoPty[] =
    "this system has no pseudo-terminals: use --connect HOST:PORT with a TNC's KISS TCP "
    "port, or --device with its COM port";
constexpr char kProgramFolderUnknown[] = "cannot serve the map: the program's folder: error %lu";
// A record file that failed while frames came: its kind ("pcap",
// "GeoJSON", "GPX"), the reason.
constexpr char kCannotWriteFile[] = "cannot write the %s file: %s; going on without it";
// A failure of accept itself, said once: who ("" or "map: "), the reason;
// and when it works again.
// The seconds between tries.
constexpr char kAcceptFailing[] = "%saccept: %s; trying again every %d s";
constexpr char kAcceptWorksAgain[] = "%saccept works again";
// The loop's own failure ("poll: REASON").
constexpr char kLoopFailed[] = "%s";
constexpr char kFilesNotLookedAt[] =
    "too many waits at once: the record files are not looked at again (the day's name, a file "
    "replaced or cut)";

// ---------------------------------------------------------------- standard output

// A source opened again (--connect, --device): the address or device, the
// reason, the wait in seconds.
constexpr char kSourceLost[] = "lost %s (%s); trying again in %d s";
constexpr char kSourceRefused[] = "cannot connect to %s (%s); trying again in %d s";
constexpr char kSourceNotOpened[] = "cannot open %s (%s); trying again in %d s";
constexpr char kConnectedTo[] = "connected to %s";  // --connect's address
constexpr char kDeviceBack[] = "%s is back";        // the device
constexpr char kListeningOn[] = "listening on %s";  // the address bound
constexpr char kMapAt[] = "map at %s";              // the map's address
constexpr char kEndOfInput[] = "end of input; the map is served until the monitor is stopped";
// A sender on --listen, after "[PEER] ".
constexpr char kPeerConnected[] = "connected";
constexpr char kPeerClosed[] = "closed";
constexpr char kPeerClosedBecause[] = "closed: %s";  // why
constexpr char kPeerIdle[] = "idle for %ld s";       // --idle
constexpr char kPeerRefusedWaits[] = "refused: too many waits at once";
constexpr char kClosedByTnc[] = "closed by the TNC";
constexpr char kDeviceWentAway[] = "the device went away";

// A frame's line (frame.h's format_monitor_line), in its pieces.
constexpr char kBadFrame[] = "bad frame: ";  // then why
constexpr char kLinePosition[] = "position ";
constexpr char kLineAltitude[] = " altitude ";
constexpr char kLineSymbol[] = " symbol ";
constexpr char kLineCourse[] = " course ";
constexpr char kLineSpeed[] = " speed ";
constexpr char kLineComment[] = " comment ";
constexpr char kLineRelayed[] = "relayed ";
constexpr char kLineControl[] = " control 0x";
constexpr char kLinePid[] = " pid 0x";
constexpr char kLineInformation[] = " information";
constexpr char kLineBadPosition[] = "bad position (";  // then why
constexpr char kLineBadPositionEnd[] = ") ";
constexpr char kLineSpeedUnit[] = " kn";  // knots, after the speed
constexpr char kLineMicE[] = "mic-e ";    // then the message's name
// The Mic-E messages as operators read them: the standard ones M0 to M6,
// the custom ones C0 to C6, the emergency, and bits that mix the two sets.
constexpr const char *kMicEStandard[] = {"Off Duty",  "En Route", "In Service", "Returning",
                                         "Committed", "Special",  "Priority"};
constexpr const char *kMicECustom[] = {"Custom-0", "Custom-1", "Custom-2", "Custom-3",
                                       "Custom-4", "Custom-5", "Custom-6"};
constexpr char kMicEEmergency[] = "Emergency!";
constexpr char kMicEUnknown[] = "unknown";
constexpr char kLineObject[] = "object ";
constexpr char kLineItem[] = "item ";
constexpr char kLineKilled[] = " killed ";

}  // namespace monitor_text

// A failure, on standard error at once and in one write:
// kProgramPrefix, the printf-style message, a line end.
[[gnu::format(printf, 1, 2)]] void monitor_complain(const char *format, ...);
