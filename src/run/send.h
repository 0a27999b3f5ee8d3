// The one path every frame takes, from a list, a live feed or the tracker:
//
//   the channel's verdict (channel/channel.h): a list's frame over the
//     rate limit is held until it fits; live input's and the tracker's is
//     passed over, its reason said; a duplicate is passed over
//   -> the announcement ("Attempting frame:" and the source's own words)
//   -> the element ("Velmora element:") and the source's note after it
//   -> the port, the frame whole (link_session.h: --reconnect)
//   -> the capture (capture.h: --pcap) and the channel's record
//
// A source (the list, the tracker) makes the frame in the Sender's image
// and KISS buffers and hands it on; it never sends.
#pragma once

#include <cstddef>

#include "link/ax25.h"
#include "link/kiss.h"
#include "run/capture.h"
#include "run/channel/channel.h"
#include "run/console.h"
#include "run/link_session.h"
#include "run/status.h"
#include "translate/translate.h"

struct Sender {
    LinkSession *link;
    Capture *capture;
    Channel *channel;
    Console *console;
    EventLoop *loop;
    int tnc_port;  // --kiss-port: the capture's command byte
    // Frames are judged as they come (live input, the tracker): one over a
    // limit is passed over, never held.
    bool live;
    FrameImage image;  // the frame a source made; kept from frame to frame
    KissFrame kiss;
    long long last_sent_ms;  // when the last frame left the port, on the monotonic clock
};

void sender_init(Sender *sender, LinkSession *link, Capture *capture, Channel *channel,
                 Console *console, EventLoop *loop, int tnc_port, bool live);

// What a source says of its frame: the text announced after "Attempting
// frame:" (the piece as read, or the tracker's header and position), and
// a note said after the element when the frame goes (nullptr: none).
struct FrameWords {
    const char *text;
    std::size_t length;
    const char *note;
};

enum class SendOutcome { kSent, kPassedOver };

// The frame in sender->image and sender->kiss, with its `element`, down
// the path above. kGoOn with `*outcome` whether it went or was passed over
// (said); kStopped after a stop (said; a frame begun is finished first);
// kFailed after a failure of the port (said) or of the console.
RunStatus send_frame(Sender *sender, const PositionElement &element, const FrameWords &words,
                     SendOutcome *outcome);
