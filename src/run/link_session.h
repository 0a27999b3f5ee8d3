// The link session of a run: the port brought up (--init, --settle, the
// KISS parameters), a frame sent whole, a failed port brought back with
// --reconnect, and the return from KISS at the end.
#pragma once

#include "common/backoff.h"
#include "common/event_loop.h"
#include "link/kiss.h"
#include "link/port.h"
#include "result.h"
#include "run/arguments.h"
#include "run/console.h"
#include "run/options.h"
#include "run/status.h"

// The port and what the session keeps of it. The run owns it; what it is
// given (the options, the settings, the console, the loop) is its caller's.
struct LinkSession {
    const Options *options;
    const Settings *settings;
    Console *console;
    EventLoop *loop;
    const PortMethods *backend;  // null: the backend the device names
    Port port;
    bool failed;        // the port failed and was not brought back: nothing more goes to it
    bool was_open;      // it has been open once: a failure now is a lost port
    Backoff backoff;    // --reconnect's waits
    KissFrame command;  // a KISS parameter command or the return from KISS
};

// Readies the session; `backend` (null: the device's own) is the tests'
// way to give a fake TNC.
void link_session_init(LinkSession *link, const Options *options, const Settings *settings,
                       Console *console, EventLoop *loop, const PortMethods *backend);

// The link before the first frame: the port up, or tried again with
// --reconnect while the failure may heal. kGoOn when it is up; else how
// the run ends (the failure said).
RunStatus link_bring_up(LinkSession *link);

// How a frame went.
enum class LinkSent {
    kWhole,   // it left the port whole
    kCut,     // a failure cut it; the port is back (--reconnect), the frame given up
    kFailed,  // it was not sent: a stop signal, or a failure that was said
};

// Sends one frame whole. Without --reconnect a failure is said and ends
// the run; with it, a failure that may heal brings the port back, and then
// the frame goes again from its first byte when `resend` is set (a list's
// frame), or is given up (kCut) when it is not (the tracker's, whose
// position would be old by then).
LinkSent link_send(LinkSession *link, const KissFrame &frame, bool resend);

// With --exit-kiss, the return from KISS mode, whenever the port still
// works; `status` is how the run ends otherwise, and a failure of the
// return makes a run that was done a failed one.
RunStatus link_leave_kiss(LinkSession *link, RunStatus status);

void link_session_close(LinkSession *link);
