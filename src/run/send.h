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
    // A frame a failure cut goes again whole once the port is back (a
    // list's); else it is given up, and `cut_note` said (the tracker's,
    // whose next frame takes the newest fix).
    bool resend_cut;
    const char *cut_note;
    FrameImage image;  // the frame a source made; kept from frame to frame
    KissFrame kiss;
    long long last_sent_ms;  // when the last frame left the port, on the monotonic clock
};

void sender_init(Sender *sender, LinkSession *link, Capture *capture, Channel *channel,
                 Console *console, EventLoop *loop, int tnc_port, bool live);

// Frames cut by a failure of the port are given up once it is back, and
// `note` said, in place of being sent again whole.
void sender_give_up_cut_frames(Sender *sender, const char *note);

// What a source says of its frame: the text announced after "Attempting
// frame:" (the piece as read, or the tracker's header and position), a
// note said after the element when the frame goes (nullptr: none), and
// whether the header that goes on the air is said too ("Sent as: ..."),
// for a piece whose header the options replace.
struct FrameWords {
    const char *text;
    std::size_t length;
    const char *note;
    bool says_header;
};

// When a list's frame was due by its schedule, on the monotonic clock: a
// frame held past it says how far; kNoSlot for one that is not scheduled.
constexpr long long kNoSlot = -1;

enum class SendOutcome {
    kSent,
    kPassedOver,  // by the channel, said
    kCut,         // by a failure of the port, which is back; given up (resend_cut unset)
};

// The frame in sender->image and sender->kiss, with its `element`, down
// the path above; `slot_ms` when its schedule wanted it to go. kGoOn with `*outcome` whether it
// went or was passed over (said); kStopped after a stop (said; a frame begun is finished first);
// kFailed after a failure of the port (said) or of the console.
RunStatus send_frame(Sender *sender, const PositionElement &element, const FrameWords &words,
                     long long slot_ms, SendOutcome *outcome);
