// --pcap in a run: the day's capture file, a record for each frame sent.
#include "run/capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "run/console_text.h"

namespace {

// Opens the capture under `capture->name`, and says when its last record
// was cut off and dropped.
Result open_named(Capture *capture, char (&reason)[kPcapReasonCapacity]) {
    if (pcap_open(&capture->file, capture->name, reason) != Result::kOk) {
        return Result::kFailed;
    }
    if (capture->file.cut_bytes > 0) {
        console_say_formatted(capture->console, console_text::kCaptureGoesOn, capture->name,
                              kRecordFileCutTail);
    }
    return Result::kOk;
}

// A name with a date in it goes on, at the first frame of a new UTC day,
// in that day's file; one that cannot be opened is given up as a file
// that cannot be written.
Result capture_of_today(Capture *capture) {
    char name[kDatedNameCapacity];
    if (dated_name_make(capture->pattern, loop_utc_ms(capture->loop) / 1000, name) != Result::kOk ||
        std::strcmp(name, capture->name) == 0) {
        return Result::kOk;
    }
    pcap_close(&capture->file);
    std::memcpy(capture->name, name, sizeof name);
    char reason[kPcapReasonCapacity];
    if (open_named(capture, reason) != Result::kOk) {
        console_say_formatted(capture->console, console_text::kUnableToWriteCapture, capture->name,
                              reason);
        capture->failed = true;
        return Result::kFailed;
    }
    return Result::kOk;
}

}  // namespace

Result capture_open(Capture *capture, const char *pattern, Console *console, EventLoop *loop,
                    char (&reason)[kPcapReasonCapacity]) {
    capture->pattern = pattern;
    capture->console = console;
    capture->loop = loop;
    capture->failed = false;
    if (pattern == nullptr) {
        return Result::kOk;
    }
    if (dated_name_make(pattern, loop_utc_ms(loop) / 1000, capture->name) != Result::kOk) {
        std::snprintf(reason, sizeof reason, "%s", kDatedNameRefused);
        return Result::kFailed;
    }
    return open_named(capture, reason);
}

void capture_record(Capture *capture, FrameImage *image, int tnc_port) {
    if (capture->file.file == nullptr || capture_of_today(capture) != Result::kOk) {
        return;
    }
    std::uint8_t *command = &image->bytes[0];
    const std::uint8_t data = *command;
    *command = static_cast<std::uint8_t>((tnc_port << 4) | data);
    const Result written =
        pcap_write(&capture->file, wall_clock_now(), image->bytes, image->length);
    *command = data;
    if (written != Result::kOk) {
        console_say_formatted(capture->console, console_text::kUnableToWriteCapture, capture->name,
                              std::strerror(errno));
        pcap_close(&capture->file);
        capture->failed = true;
    }
}

void capture_close(Capture *capture) {
    pcap_close(&capture->file);
}
