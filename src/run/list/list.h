// The list sender: a list of TNC2 lines (a file, or live input on a pipe
// or standard input) read piece by piece, each piece that gives a frame
// handed to the one send path (run/send.h).
//
//   input (input.h) --input_read_piece--> Piece --frame_piece (frame.h)-->
//     the Sender's FrameImage and KissFrame --send_frame--> the TNC
//
// schedule.cpp makes the passes and each frame's time (the pause, --cycle),
// check.cpp --check; this file what they share.
#pragma once

#include "run/channel/channel.h"
#include "run/console.h"
#include "run/list/frame.h"
#include "run/list/input.h"
#include "run/options.h"
#include "run/send.h"
#include "run/status.h"

struct ListSender {
    const Options *options;  // --repeat, --cycle, --offset, --explain
    const char *input_name;  // as given
    int pause_ms;
    FrameSettings frame;  // how each piece becomes a frame
    // The options replace a piece's header (--source, --destination,
    // --path): each frame says the header it goes with.
    bool says_header;
    Sender *sender;  // the path to the port; its buffers hold each frame made
    Channel *channel;
    Console *console;
    EventLoop *loop;
    InputReader input;
};

// Readies the list sender of a run (its input not yet open).
void list_sender_init(ListSender *list, const Options *options, Sender *sender, Channel *channel,
                      Console *console, EventLoop *loop);

// Opens the input `name`; what was said is seen first, since the open may
// wait (a FIFO with no writer yet). kGoOn, or how the run ends: said, but
// for an input that cannot be opened when `say_unopenable` is false
// (kFailed, list->input.error saying why).
RunStatus list_open_input(ListSender *list, const char *name, bool say_unopenable = true);

// The input could not be opened (list->input.error says why): said, with
// the system's reason on standard error, kFailed; or kStopped when a stop
// ended the wait of the open.
RunStatus input_unopenable(ListSender *list, const char *name);

// What a read that ended the pieces means: kGoOn at the end of the input;
// kFailed after a read error (said), kStopped after a stop (said).
RunStatus end_of_pieces(ListSender *list);
