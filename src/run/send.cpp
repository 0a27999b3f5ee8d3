// The one path every frame takes: the channel's verdict, the words, the
// port, the capture, the channel's record.
#include "run/send.h"

#include "common/text_writer.h"
#include "run/console_text.h"

namespace {

// The header of a frame made here: the source, the destination and eight
// digipeaters, each of at most nine characters and its separator.
constexpr std::size_t kSentHeaderCapacity = (2 + kAx25DigipeatersMax) * 10;

// Says a reason between "Held N s: " or "Passed over: " and its end.
void say_reason(Sender *s, const ChannelVerdict &verdict) {
    char reason[kChannelReasonCapacity];
    channel_reason(s->channel->rate, verdict, reason);
    console_say(s->console, reason);
}

// The limits' verdict on the frame, as it would go now: a frame that is
// not live and over the rate limit is held until it fits (said, when the
// wait is one the log can show), then judged again. kGo, or why it is
// passed over; after a stop, whatever the wait ended with.
ChannelVerdict judge(Sender *s, long long slot_ms) {
    for (;;) {
        const long long now = loop_now_ms(s->loop);
        const ChannelVerdict verdict = channel_judge(s->channel, s->image, now, s->live);
        if (verdict.kind != ChannelVerdictKind::kHold) {
            return verdict;
        }
        char held[kHeldWordsCapacity];
        if (channel_held_words(verdict.wait_ms, slot_ms != kNoSlot ? now - slot_ms : -1, held)) {
            console_say(s->console, held);
            say_reason(s, verdict);
            console_say(s->console, console_text::kHeldEnd);
        }
        static_cast<void>(loop_pause(s->loop, verdict.wait_ms));
        if (run_stopped()) {
            return verdict;
        }
    }
}

// "Sent as: N0OPR-10>APZ001,WIDE2-1": the header of the frame about to go.
void say_header(Sender *s) {
    Ax25Frame frame;
    if (ax25_decode(s->image.bytes, s->image.length, &frame) != Result::kOk) {
        return;  // cannot be: the frame was made here
    }
    char header[kSentHeaderCapacity];
    TextWriter w = text_writer(header, sizeof header);
    ax25_put_header(&w, frame);
    console_say(s->console, console_text::kSentAs);
    console_write(s->console, header, w.used);
    console_say(s->console, console_text::kSentAsEnd);
}

}  // namespace

void sender_init(Sender *sender, LinkSession *link, Capture *capture, Channel *channel,
                 Console *console, EventLoop *loop, int tnc_port, bool live) {
    sender->link = link;
    sender->capture = capture;
    sender->channel = channel;
    sender->console = console;
    sender->loop = loop;
    sender->tnc_port = tnc_port;
    sender->live = live;
    sender->resend_cut = true;
    sender->cut_note = nullptr;
    sender->last_sent_ms = 0;
}

void sender_give_up_cut_frames(Sender *sender, const char *note) {
    sender->resend_cut = false;
    sender->cut_note = note;
}

RunStatus send_frame(Sender *s, const PositionElement &element, const FrameWords &words,
                     long long slot_ms, SendOutcome *outcome) {
    *outcome = SendOutcome::kPassedOver;
    const ChannelVerdict verdict = judge(s, slot_ms);
    if (run_stopped()) {
        return stop_run(s->console);
    }
    console_announce_piece(s->console, words.text, words.length);
    if (verdict.kind != ChannelVerdictKind::kGo) {
        console_say(s->console, console_text::kPassedOver);
        say_reason(s, verdict);
        console_say(s->console, console_text::kPassedOverEnd);
        channel_frame_passed_over(s->channel, verdict);
        return RunStatus::kGoOn;
    }
    if (words.says_header) {
        say_header(s);
    }
    console_show_element(s->console, element);
    if (words.note != nullptr) {
        console_say(s->console, words.note);
    }
    // The frame is not begun when its text cannot be shown: what the
    // console holds goes out first, and a reader that has gone is found
    // out before the TNC gets anything.
    console_flush(s->console);
    if (run_stopped()) {
        return stop_run(s->console);
    }
    if (s->console->error != 0) {
        return RunStatus::kFailed;
    }
    const LinkSent sent = link_send(s->link, s->kiss, s->resend_cut);
    if (sent == LinkSent::kFailed) {
        return run_stopped() ? stop_run(s->console) : RunStatus::kFailed;
    }
    if (sent == LinkSent::kCut) {
        console_say(s->console, s->cut_note);
        *outcome = SendOutcome::kCut;
        return RunStatus::kGoOn;
    }
    capture_record(s->capture, &s->image, s->tnc_port);
    s->last_sent_ms = loop_now_ms(s->loop);
    channel_frame_sent(s->channel, s->image, s->last_sent_ms);
    *outcome = SendOutcome::kSent;
    console_flush(s->console);  // this frame's text is seen before the next wait
    return RunStatus::kGoOn;
}
