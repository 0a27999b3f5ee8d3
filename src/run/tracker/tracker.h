// The tracker (--gps): the station's own position from gpsd, made into a
// Velmora element in a UI frame from --source when SmartBeaconing (or
// --every) says so, and handed to the one send path (run/send.h), which
// judges it as live input: over a limit or a duplicate, it is passed over
// with its reason, never held.
//
//   gpsd --GpsdClient (gpsd.h)--> GpsdReport --the fix--> smart_beacon_decide
//     (smart_beacon.h) --> encode_position_element --> ax25_encode -->
//     kiss_encode --> send_frame (run/send.h)
//
// Everything waits on the run's loop and its clock: gpsd's reports, the
// connects, the back-off after a failure, the time until the next frame.
// Only a 2D or 3D fix received within the last kFixFreshMs is sent.
#pragma once

#include "common/backoff.h"
#include "common/event_loop.h"
#include "run/console.h"
#include "run/options.h"
#include "run/send.h"
#include "run/status.h"
#include "run/tracker/gpsd.h"
#include "run/tracker/smart_beacon.h"

// A fix older than this (on the run's clock, since its report came) is
// not sent.
constexpr long long kFixFreshMs = 5000;

// The last fix gpsd gave, and when its report came.
struct Fix {
    bool valid;  // a 2D or 3D fix with a position
    int mode;
    double latitude;
    double longitude;
    bool has_speed;
    double speed_kmh;
    bool has_track;
    double track_deg;
    long long received_ms;
};

// What the console was last told of the fix.
enum class FixSaid { kNothing, kNoFix, kFix };

// One tracker's state, as large as gpsd's longest line; the run owns it.
struct Tracker {
    const Options *options;
    int pause_ms;
    Sender *sender;
    Console *console;
    EventLoop *loop;
    const char *address;  // gpsd's, as given
    GpsdClient gpsd;
    bool waiting;  // the tracker's own wait is under way: news ends it
    bool failed;   // gpsd cannot be reached, and trying again cannot help
    bool connected;
    bool ever_connected;
    long long connected_ms;
    bool report_since_connect;  // a TPV came since the connect
    Backoff backoff;            // the waits before gpsd is tried again
    LoopId retry;
    Fix fix;
    int satellites;  // used in the fix, from the last SKY report; -1: not said
    FixSaid said;
    bool satellites_said;  // with the fix, or after it once gpsd counted them
    bool said_long_line;
    bool said_bad_line;
    // The last frame due (sent, or passed over by the channel): whether
    // there was one, when, and the heading it went with.
    bool due_before;
    long long last_due_ms;
    bool last_track_known;
    double last_track_deg;
};

// Readies the tracker of a run: gpsd's address split (options->gps), the
// system's sockets had. kFailed with the reason in tracker->gpsd.error,
// for --gps's refusal.
Result tracker_init(Tracker *tracker, const Options *options, int pause_ms, Sender *sender,
                    Console *console, EventLoop *loop);

// The tracker's run, the port up: until a stop, or a failure that is said.
RunStatus tracker_run(Tracker *tracker);

void tracker_release(Tracker *tracker);
