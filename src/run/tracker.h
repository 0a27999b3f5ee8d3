// The tracker (--gps): the station's own position from gpsd, sent as a
// Velmora element in a UI frame from --source, when SmartBeaconing (or
// --every) says so.
//
//   gpsd --GpsdClient (gpsd.h)--> GpsdReport --the fix--> smart_beacon_decide
//     (smart_beacon.h) --> encode_position_element --> ax25_encode -->
//     kiss_encode --> send_whole (link_session.h)
//
// Everything waits on the run's loop and its clock: gpsd's reports, the
// connects, the back-off after a failure, the time until the next frame.
// Only a 2D or 3D fix received within the last kFixFreshMs is sent.
#pragma once

#include "run/run.h"

// A fix older than this (on the run's clock, since its report came) is
// not sent.
constexpr long long kFixFreshMs = 5000;

// The options that need --gps given without it (--every, --smart-*), or
// that do not go with it (--check, --repeat, --cycle, --offset), and a
// tracker without --source: refused, said with the usage. True when one
// was.
bool tracker_options_refused(Run *run);

// The tracker's run, its arguments at args[1] to args[3] (com_port
// baud_rate pause_time): until a stop, or a failure that is said.
RunStatus run_tracker(Run *run, char **args);
