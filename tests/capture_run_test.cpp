// --pcap in whole runs on the fake clock (in_process.h): the capture
// followed under the run (moved away and made again as logrotate's create
// does, cut as its copytruncate does, removed), and a capture whose last
// bytes are not records. (A dated capture's new day is the schedule's,
// run_schedule_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "in_process.h"
#include "record_support.h"
#include "test_support.h"

namespace {

using fixtures::FakeTnc;
using in_process::Outcome;
using in_process::positions;
using in_process::run_with_fakes;
using in_process::Waits;

std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Between the frames of a run (in the pause after each) the file is moved
// away and an empty one made at its path, then cut to nothing, then
// removed: each said once, and each frame recorded, whole, in the file at
// the path when it was sent.
TEST(CaptureRun, AFileReplacedCutOrRemovedIsFollowedToItsPath) {
    const test_support::TempDir temp;
    const std::string path = temp.path() + "/sent.pcap";
    const std::string aside = path + ".1";
    Waits waits;
    waits.on_wait = [&](std::size_t wait) {
        if (wait == 1) {
            ASSERT_EQ(rename(path.c_str(), aside.c_str()), 0);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        } else if (wait == 2) {
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
        } else if (wait == 3) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
    };
    FakeTnc fake;
    const Outcome r =
        run_with_fakes({"--pcap", path, "INPUT", "1", "9600", "1"}, positions(4), &waits, &fake);
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string replaced =
        "\nCapture file " + path +
        ": replaced, moved or removed while it was written; it goes on in the file now at its "
        "path.\n";
    const std::string cut = "\nCapture file " + path +
                            ": cut while it was written (shorter than written); it is begun "
                            "again from its opening.\n";
    EXPECT_EQ(count_of(r.console, replaced), 2u) << r.console;
    EXPECT_EQ(count_of(r.console, cut), 1u) << r.console;
    const record_support::Held moved = record_support::pcap_held(aside);
    EXPECT_EQ(moved.why, "");
    EXPECT_EQ(moved.times.size(), 1u) << "the first frame, in the file moved away";
    const record_support::Held last = record_support::pcap_held(path);
    EXPECT_EQ(last.why, "");
    EXPECT_EQ(last.times.size(), 1u) << "the last frame, in a file made again at the path";
}

// The capture's folder moved away and a file made in its name, in the
// pause after the first frame: what is at the path cannot be known; said
// once, and every frame goes on into the file open.
TEST(CaptureRun, APathThatCannotBeLookedAtIsSaidOnceAndTheCaptureGoesOn) {
    const test_support::TempDir temp;
    const std::string folder = temp.path() + "/captures";
    const std::string moved = temp.path() + "/moved";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/sent.pcap";
    Waits waits;
    waits.on_wait = [&](std::size_t wait) {
        if (wait == 1) {
            ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
            const int fd = open(folder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    };
    FakeTnc fake;
    const Outcome r =
        run_with_fakes({"--pcap", path, "INPUT", "1", "9600", "1"}, positions(3), &waits, &fake);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(count_of(r.console, "\nCapture file " + path +
                                      ": its path cannot be looked at (Not a directory); it "
                                      "goes on in the file open"),
              1u)
        << r.console;
    const record_support::Held held = record_support::pcap_held(moved + "/sent.pcap");
    EXPECT_EQ(held.why, "");
    EXPECT_EQ(held.times.size(), 3u) << "every frame, in the file open";
}

// A capture whose last bytes are not records (zeros a power cut left)
// goes on after its last whole record, the rest said; one with no whole
// record before them is refused, and nothing is sent.
TEST(CaptureRun, AFileEndingInBytesOfNoRecordGoesOnOrIsRefused) {
    const std::string header = std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) +
                               std::string(8, '\0') +
                               std::string("\xFF\xFF\x00\x00\xCA\x00\x00\x00", 8);
    std::string record(16, '\0');
    record[0] = 1;  // a second after 1970
    record[8] = record[12] = 20;
    const std::string whole = record + std::string(20, 'x');
    const std::string zeros(9126, '\0');
    for (const bool with_a_record : {true, false}) {
        const test_support::TempFile capture(header + (with_a_record ? whole : "") + zeros,
                                             "zeros.pcap");
        Waits waits;
        FakeTnc fake;
        const Outcome r = run_with_fakes({"--pcap", capture.path(), "INPUT", "1", "9600", "1"},
                                         positions(1), &waits, &fake);
        const record_support::Held held = record_support::pcap_held(capture.path());
        if (with_a_record) {
            EXPECT_EQ(r.status, 0) << r.console;
            EXPECT_EQ(count_of(r.console, "\nCapture file " + capture.path() +
                                              ": its last 9126 bytes are not pcap records; it "
                                              "goes on after the last whole one.\n"),
                      1u)
                << r.console;
            EXPECT_EQ(held.why, "");
            EXPECT_EQ(held.times.size(), 2u) << "the record kept and the frame sent";
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.console.find("Invalid option --pcap: a damaged pcap file"),
                      std::string::npos)
                << r.console;
            EXPECT_EQ(fake.written, "") << "nothing sent";
            EXPECT_EQ(test_support::read_file(capture.path()), header + zeros) << "left as it is";
        }
    }
}

}  // namespace
