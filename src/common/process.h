// What a run of either program needs of its process, one file per system
// behind this header: process_posix.cpp, process_win32.cpp.
#pragma once

#include "common/event_loop.h"

// Makes sure standard input, output and error are open: one that is closed
// is opened on the null device, so that no file or port the run opens takes
// its number and receives console text. True when standard output was
// closed: the console cannot be written then.
bool process_open_standard_streams();

// What a broken pipe on standard output does: fail the write (posbeam says
// so and ends with status 1), or end the process with SIGPIPE, as a filter
// such as posbeam-monitor does when its reader goes away.
enum class BrokenPipe { kFailsTheWrite, kEndsTheProcess };

// From here on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break
// and the console window closed, as SIGHUP) ask the run to stop instead of ending the process. The
// handler is installed without SA_RESTART, so that the signal still ends a
// call that blocks (a console write to a full pipe, the open of a FIFO that
// has no writer, tcdrain), and writes a byte to the stop pipe, which every
// wait of the event loop watches.
void process_catch_stop_signals(BrokenPipe broken_pipe);

// The number of the signal that asked the run to stop, or 0.
int process_stop_signal();

// The readable end of the stop pipe (on Windows a socket, which Ctrl-C's
// handler writes to), or kNoHandle before process_catch_stop_signals.
LoopHandle process_stop_handle();

// Forgets a stop that was asked for; for the tests, which go on after one.
void process_forget_stop_signal();
