// Every text the program shows on its console.
#pragma once

#include "common/const_text.h"
#include "common/output.h"
#include "common/version.h"
#include "run/channel/airtime.h"

namespace console_text {

constexpr auto kBannerText =
    text_joined("\nVelmora KISS frame generator version ", kVersion, "\n\n");
constexpr const char *kBanner = kBannerText.text;

// The usage text, printed piece by piece in this order (each piece shorter
// than 80 characters).
constexpr char kUsage[][80] = {
    "\n",
    "Usage: posbeam input_file com_port baud_rate pause_time\n\n",
    "input_file = name of file containing frames to be sent in TNC2 format\n",
    "com_port   = serial port [1..4] where the KISS frames should be sent to\n",
    "baud_rate  = speed at which the KISS frames should be sent\n",
    "pause_time = time between frames in seconds [1..60]\n",
    "\n",
};

// The tracker's usage (--gps), after an argument error of a tracker's: its
// first line, then the usage's lines of the three arguments it takes
// (kUsage from kUsageArgumentsFrom on).
constexpr char kTrackerUsageLine[] =
    "\nUsage: posbeam --gps[=HOST:PORT] --source CALL [OPTION]... com_port baud_rate "
    "pause_time\n\n";
constexpr int kUsageArgumentsFrom = 3;
// --help: the usage's first line, then the tracker's beside it.
constexpr char kHelpTrackerLine[] =
    "       posbeam --gps[=HOST:PORT] --source CALL [OPTION]... com_port baud_rate pause_time\n\n";

// Around the options' own lines (run/options.cpp), for --help.
constexpr char kOptionsHeading[] = "Options, before the four arguments (\"--\" ends them):\n";
// Then the devices' paragraph, one a system (run/help_devices.h).
// After it: what airtime counts, with the TNC's times when none are given.
constexpr auto kAirtimeTail = text_with_number<kTxTailDefaultMs>(
    " ms and TXTAIL ", " ms, unless --txdelay and --txtail give others.\n\n");
constexpr auto kAirtimeNote = text_with_number<kTxDelayDefaultMs>(
    "Airtime (--max-rate, --dedupe, --air-rate) counts the HDLC frame with TXDELAY\n",
    kAirtimeTail.text);
// Then what the limits do, to a list's frames and the tracker's alike.
constexpr char kLimitsNote[] =
    "--max-rate and --dedupe judge every frame, the tracker's too: over a limit a\n"
    "list's frame waits, and live input's and the tracker's are passed over.\n\n";

// printf formats, each with the argument named in its comment.
constexpr char kInvalidOption[] = "\nInvalid option %s: %s.\n";             // option, reason
constexpr char kUnableToOpenInput[] = "\nUnable to open input file %s.\n";  // file name
// On standard error after it: the file name and the system's reason.
constexpr char kInputReason[] = "posbeam: %s: %s\n";
constexpr char kUnableToReadInput[] = "\nUnable to read input file %s.\n";  // file name
// A wrong number of arguments when options were given: the way of
// running and what it takes.
constexpr char kInvalidArguments[] = "\nInvalid arguments: %s takes %s.\n";
constexpr char kInvalidComPort[] = "\nInvalid com port specified.\n";
// On standard error beside it, for a port past the four: their number,
// and the device of the one given.
constexpr char kPortPastFourHint[] =
    "posbeam: ports above %d are reached with --device, e.g. --device %s with port 1\n";
constexpr char kInvalidBaudRate[] = "\nInvalid baud rate specified.\n";
constexpr char kInvalidPauseTime[] = "\nInvalid pause time specified.\n";
// What the port is called: a serial line, or a TNC's KISS TCP port (a
// device "tcp:HOST:PORT"), which is no serial line; at the start of a
// sentence, and within one.
constexpr char kSerialPortKind[] = "serial port";
constexpr char kTcpPortKind[] = "port";
constexpr char kSerialPortKindFirst[] = "Serial port";
constexpr char kTcpPortKindFirst[] = "Port";
// the kind, port name, device, reason
constexpr char kUnableToOpenPort[] = "\nUnable to open %s %s (%s: %s).\n";
constexpr char kUnableToConfigurePort[] = "\nUnable to configure %s %s (%s: %s).\n";
constexpr char kUnableToWritePort[] = "\nUnable to write to %s %s (%s: %s).\n";
// the kind, port name, device, reason, seconds
constexpr char kLostPort[] = "\nLost %s %s (%s: %s); trying again in %d s.\n";
// A port not open yet, with --reconnect: the kind, port name, device,
// reason, seconds.
constexpr char kUnableToOpenPortRetry[] =
    "\nUnable to open %s %s (%s: %s); trying again in %d s.\n";
constexpr char kUnableToConfigurePortRetry[] =
    "\nUnable to configure %s %s (%s: %s); trying again in %d s.\n";
constexpr char kUnableToWritePortRetry[] =
    "\nUnable to write to %s %s (%s: %s); trying again in %d s.\n";
// the kind (at the start of a sentence), port name, device
constexpr char kPortBack[] = "\n%s %s (%s) is back.\n";
constexpr char kPortOpen[] = "\n%s %s (%s) is open.\n";

// --pcap, when a record cannot be written: file name, reason.
constexpr char kUnableToWriteCapture[] =
    "\nUnable to write to the capture file %s (%s); going on without it.\n";

// --pcap, when the file's last record was cut off and is dropped: file
// name, kRecordFileCutTail.
constexpr char kCaptureGoesOn[] = "\nCapture file %s: %s.\n";

// --cycle, before a wait for the next pass that lasts more than a few
// seconds: the start, in UTC ("2026-12-24T17:10:00Z").
constexpr char kNextPass[] = "\nNext pass at %s.\n";
// --cycle, when the wall clock was set while the run waited: the step in
// seconds, with its sign ("+40", "-120").
constexpr char kClockStepped[] = "\nClock stepped by %+lld s.\n";

// The channel (--max-rate, --dedupe, --air-rate). A reason a frame is
// passed over, after "Passed over: " (--check: "passed over: "): the
// window's frames, "frame" or "frames", its seconds; the seconds since the
// same frame went.
constexpr char kOverRateLimit[] = "over the rate limit of %d %s in %d s";
constexpr char kSentAgo[] = "sent %lld s ago";
// A list's frame that waits for the rate limit, at least kHeldSaidMs:
// the wait in seconds and tenths; when the frame is behind its slot too,
// how far behind it will have gone (seconds and tenths); then the window
// as in kOverRateLimit.
constexpr char kHeld[] = "\nHeld %lld.%lld s: ";
constexpr char kHeldPastSlot[] = "\nHeld %lld.%lld s, %lld.%lld s past its slot: ";
constexpr char kHeldEnd[] = ".\n";
// --check, after a frame's verdict: the same, or why it is passed over.
constexpr char kCheckHeld[] = " (held %lld.%lld s: ";
constexpr char kCheckHeldEnd[] = ")";
constexpr char kCheckPassedOver[] = " (passed over: ";
// --check, after the count: frames held, "frame" or "frames", passed over.
constexpr char kCheckLimits[] = "Limits: %ld %s held, %ld passed over.\n";
// A share of the channel, in tenths of a percent, and the channel's rate
// (kShareOfA); past the whole channel it is said in words.
constexpr char kShareOfA[] = "%lld.%lld %% of a %d bit/s channel";
constexpr char kSharePastA[] = "more than a %d bit/s channel can carry";
// --cycle, at the first pass: its frames, "frame" or "frames", the cycle,
// the share (kShareOfA or kSharePastA).
constexpr char kPassShare[] = "\n%d %s per %d s: %s.\n";
// What allows more than kChannelShareWarnPercent of the channel: the
// subject (kTheSchedule, kAFrameEvery or kTheRateLimit), the share
// (kShareOfA, or kShareTooMuch past the channel).
constexpr auto kTooMuchOfTheChannel =
    text_with_number<kChannelShareWarnPercent>("\nWarning: %s allows %s, more than ", " %%.\n");
constexpr char kTooMuchForTheChannel[] = "\nWarning: %s allows %s.\n";
constexpr char kTheSchedule[] = "the schedule";
constexpr char kAFrameEvery[] = "a frame every %d s";                // the pause
constexpr char kTheRateLimit[] = "the rate limit of %d %s in %d s";  // as kOverRateLimit
// --cycle with --max-rate: a pass whose frames the limit cannot let go
// within its cycle: the frames, "frame" or "frames", the cycle, then the
// window as kOverRateLimit.
constexpr char kPassCannotFit[] =
    "\nA pass of %d %s cannot fit its %d s cycle under the rate limit of %d %s in %d s: "
    "its frames wait, and a start it runs past goes by.\n";
// The summary, at the end of a run and once an hour: the frames that went
// out, "frame" or "frames", the time (kLastHour, or the seconds as
// kLastSeconds), the airtime in tenths of a second, the share
// (kShareOfTheChannel, or kSharePastTheChannel); then, when frames were
// passed over, kPassedOverCount and its reasons, each with its count,
// separated by ", "; then the end.
constexpr char kChannelSummary[] = "\nSent %ld %s in the last %s, %lld.%lld s on the air, %s";
constexpr char kShareOfTheChannel[] = "%lld.%lld %% of the channel";
constexpr char kSharePastTheChannel[] = "more than the channel can carry";
constexpr char kPassedOverCount[] = "; %ld passed over: ";
constexpr char kOverTheRateLimitCount[] = "%ld over the rate limit";
constexpr char kSentWithinCount[] = "%ld sent within %d s";  // the dedupe time
constexpr char kReasonsBetween[] = ", ";
constexpr char kChannelSummaryEnd[] = ".\n";
constexpr char kLastHour[] = "hour";
constexpr char kLastSeconds[] = "%lld s";

// When a signal stopped the run.
constexpr char kStoppedBySignal[] = "\nStopped by signal.\n";

// On standard error, when the console cannot be written: the reason.
constexpr auto kCannotWriteConsoleText = text_joined("posbeam: ", kCannotWriteOutput, ": %s\n");
constexpr const char *kCannotWriteConsole = kCannotWriteConsoleText.text;
// The reason when its reader took nothing in the time left after a stop.
constexpr const char *kConsoleGaveUp = kOutputGaveUp.text;

// The announcement of each piece read: "Attempting frame:\n%s\n\n".
constexpr char kAttemptingFrame[] = "Attempting frame:\n";
constexpr char kAfterLine[] = "\n\n";

// --explain, after the announcement of a piece that gives no frame:
// "Passed over: REASON.\n".
constexpr char kPassedOver[] = "Passed over: ";
constexpr char kPassedOverEnd[] = ".\n";

// --check: each piece's verdict after "FILE:LINE: ", then the count and,
// when nothing gave a frame, that said (the file name).
constexpr char kCheckPlace[] = ":%ld: ";  // after the file name: the line number
constexpr char kCheckFrame[] = "frame: ";
constexpr char kCheckAt[] = " at ";
constexpr char kCheckNotSent[] = "not sent: ";
constexpr char kCheckMalformed[] = "malformed: ";
// The count: lines, "line" or "lines", frames, "frame" or "frames", not
// sent, malformed.
constexpr char kCheckSummary[] = "Checked %ld %s: %ld %s, %ld not sent, %ld malformed.\n";
constexpr char kCheckNoFrame[] = ": no line gives a frame\n";  // after the file name

// --service FILE: a start that retrying cannot mend, in one line: the key
// to mend, the file, what the run says of it without --service (its
// message, without its line ends and its full stop); or, for a word of the
// unit's own, the file and the message.
constexpr char kServiceUnfit[] = "\nNot started: mend %s in %s (%s).\n";
// --renamed-key: the old key, the new, the file.
constexpr char kServiceRenamedKey[] = "\nNot started: rename %s to %s in %s.\n";
// --check-first found the list unfit: its key, the file, the list's name.
constexpr char kServiceUnfitList[] =
    "\nNot started: mend the list that %s in %s names (%s: the lines above say why).\n";
constexpr char kServiceUnfitOwnWord[] =
    "\nNot started: a word of the unit's own, not of %s, was refused (%s).\n";

// --require-source KEY, when no fit --source was given: the key; the key
// and why the last --source was refused.
constexpr char kSourceMissing[] = "\nNo callsign: fill in %s with your own.\n";
constexpr char kSourceRefused[] = "\nNo callsign: fill in %s with your own (%s).\n";

// A frame whose header the options replace: the header it goes with, then
// an empty line, after its announcement.
constexpr char kSentAs[] = "Sent as: ";
constexpr char kSentAsEnd[] = "\n\n";

// The element dump: heading, each byte as "%x ", then an empty line.
constexpr char kElementHeading[] = "Velmora element:\n";
constexpr char kElementEnd[] = "\n\n";

// --gps, the tracker. gpsd's address is "HOST:PORT" as given.
constexpr char kGpsdConnected[] = "\nConnected to gpsd at %s.\n";  // address
constexpr char kGpsdBack[] = "\ngpsd at %s is back.\n";            // address
// address, reason, seconds
constexpr char kGpsdUnreachable[] = "\nUnable to reach gpsd at %s (%s); trying again in %d s.\n";
constexpr char kGpsdLost[] = "\nLost gpsd at %s (%s); trying again in %d s.\n";
// A failure that trying again cannot mend (a host that does not exist):
// address, reason.
constexpr char kGpsdFailed[] = "\nUnable to reach gpsd at %s (%s).\n";
// Each said once in a run: the longest line kept (bytes), then none.
constexpr char kGpsdLineTooLong[] =
    "\ngpsd sent a line longer than %d bytes; skipped (said once).\n";
constexpr char kGpsdBadLine[] =
    "\ngpsd sent a line that is no report posbeam reads; skipped (said once).\n";
// When there is no 2D or 3D fix young enough to send, and when one comes:
// "2D" or "3D", then ", N satellites" when the receiver says how many.
constexpr char kGpsNoFix[] = "\nno GPS fix; waiting\n";
constexpr char kGpsFix[] = "\nGPS fix: %s%s\n";
constexpr char kGpsSatellites[] = ", %d satellites";  // the count
// After the port is back, a tracker's frame that a failure cut is not sent
// again.
constexpr char kGpsCutFrameGivenUp[] =
    "\nThe frame the failure cut is not sent again: the next takes the newest fix.\n";
// A fix said before gpsd counted its satellites: the count, when it comes.
constexpr char kGpsSatellitesLater[] = "\nSatellites in the fix: %d\n";
// The announcement of a frame of the tracker's: its header and position
// as --check shows them ("N0OPR-9>APZ001,WIDE1-1 at 49.058333 -72.029167").
constexpr char kGpsAt[] = " at ";
// --explain, after each frame of the tracker's: why it went then.
constexpr char kSentFirst[] = "Sent: the first fix.\n";
constexpr char kSentEvery[] = "Sent: every %d s.\n";  // --every
// seconds since the last frame, the speed (km/h), the rate at that speed (s)
constexpr char kSentInterval[] =
    "Sent: %lld s since the last frame; at %d km/h the rate is %lld s.\n";
// the change of heading, the threshold at this speed (degrees), seconds
// since the last frame
constexpr char kSentCorner[] =
    "Sent: a corner, the heading changed %d degrees (more than %d), %lld s since the last "
    "frame.\n";

}  // namespace console_text
