// --pcap in a run: every data frame that left the port, added to the
// capture file of the day (the name may take the UTC date: the first frame
// after 00:00 UTC on the loop's clock begins the new day's file, whichever
// way the clock was set), from a list or the tracker alike. Before each
// record the file is looked at (common/record_file.h): one replaced,
// moved or removed is followed to its path, one cut begun again with its
// header, each said once.
#pragma once

#include "common/dated_name.h"
#include "common/event_loop.h"
#include "common/pcap.h"
#include "link/ax25.h"
#include "result.h"
#include "run/console.h"

struct Capture {
    const char *pattern;  // --pcap as given, or nullptr: none
    Console *console;
    EventLoop *loop;  // whose clock names the day and times each record
    PcapFile file;
    unsigned char batch[kPcapRecordCapacity];  // the record written
    // The name it is open under: the pattern, with the UTC date put in
    // when it takes one.
    char name[kDatedNameCapacity];
    bool failed;  // a write to it failed (said); the run goes on, status 1
};

// Opens the file of today's name for `pattern` (nothing when it is
// nullptr); a capture whose last record was cut off is said to go on
// after its last whole one. kFailed with why in `reason`, for the option's
// refusal.
Result capture_open(Capture *capture, const char *pattern, Console *console, EventLoop *loop,
                    char (&reason)[kPcapReasonCapacity]);

// After a frame has left the port: its record, the command byte that of
// TNC port `tnc_port`. A file that fails is said once and given up; the
// run goes on, and ends with status 1.
void capture_record(Capture *capture, FrameImage *image, int tnc_port);

void capture_close(Capture *capture);
