// The link session of a run: bringing the port up (--init, --settle, the
// KISS parameters), sending a frame whole, bringing a failed port back with
// --reconnect, the return from KISS at the end, and the --pcap record of
// each frame that left the port.
#pragma once

#include "link/kiss.h"
#include "result.h"
#include "run/run.h"

// The link before the first line: the port up, or tried again with
// --reconnect while the failure may heal. kGoOn when it is up; else how
// the run ends (the failure said).
RunStatus bring_up_link(Run *run);

// Sends one frame (or command) whole. Without --reconnect a failure is
// said and ends the run; with it, a failure that may heal brings the port
// back and the frame goes again from its first byte. kFailed when it was
// not sent (a stop signal, or a failure that was said).
Result send_whole(Run *run, const KissFrame &frame);

// After a frame has left the port: its record in the capture file. A file
// that fails is said once and given up; the run goes on and ends with
// status 1.
void record_frame(Run *run);

// With --exit-kiss, the return from KISS mode, whenever the port still
// works; `status` is how the run ends otherwise, and a failure of the
// return makes a run that was done a failed one.
RunStatus leave_kiss(Run *run, RunStatus status);
