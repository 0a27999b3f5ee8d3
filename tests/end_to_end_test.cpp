// The built programs, end to end, over pseudo-terminals. Each frame costs a
// real pause of at least a second, so these runs are few.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace {

using fixtures::announced;
using fixtures::kBanner;
using fixtures::kPositionElementShown;
using fixtures::kPositionLine;
using test_support::hex;
using test_support::Pty;
using test_support::RunResult;
using test_support::TempFile;

TEST(EndToEnd, APositionLineGoesOutByteForByteAndThenPauses) {
    const TempFile input(kPositionLine + "\nN0CALL>APZ001,WIDE2-1:>Monitoring\n");
    Pty pty;
    const RunResult r = test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"},
                                                  {"POSBEAM_COM1=" + pty.slave_path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, kBanner + announced(kPositionLine + "\n") + kPositionElementShown +
                            announced("N0CALL>APZ001,WIDE2-1:>Monitoring\n"));
    EXPECT_EQ(hex(pty.read_all(100)), fixtures::kPositionWireHex);
    // One frame, so a pause of one second (RunSchedule counts the pauses
    // exactly, without waiting them); the upper bound only catches a hang.
    EXPECT_GE(r.seconds, 0.95);
    EXPECT_LT(r.seconds, 20.0);
}

// The pause follows every frame, the last one included: two frames, two
// pauses, and both frames on the wire.
TEST(EndToEnd, EveryFrameIsFollowedByItsPause) {
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    Pty pty;
    const RunResult r = test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"},
                                                  {"POSBEAM_COM1=" + pty.slave_path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex(pty.read_all(100)),
              fixtures::kPositionWireHex + " " + fixtures::kPositionWireHex);
    EXPECT_GE(r.seconds, 1.95);
    EXPECT_LT(r.seconds, 20.0);
}

TEST(EndToEnd, AMissingPortEndsTheRunBeforeAnyLine) {
    const TempFile input("N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-\n");
    const RunResult r = test_support::run_program(POSBEAM_BIN, {input.path(), "2", "9600", "1"},
                                                  {"POSBEAM_COM2=/nonexistent/tnc"});
    EXPECT_EQ(r.output, kBanner +
                            "\nUnable to open serial port Com2 (/nonexistent/tnc: open: No such "
                            "file or directory).\n");
    EXPECT_EQ(r.status, 1);
}

TEST(EndToEnd, ATncThatGoesAwayMidRunIsAWriteFailure) {
    const std::string line = "N0CALL>APZ001:!4903.50N/07201.75W-\n";
    const TempFile input(line + line + line);
    Pty pty;
    RunResult r;
    std::thread run([&] {
        r = test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"},
                                      {"POSBEAM_COM1=" + pty.slave_path()});
    });
    // The first frame arrives; then the TNC side closes during the pause.
    const std::string first = pty.read_bytes(32, 5000);
    pty.close_master();
    run.join();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(r.status, 1);
    // The second line is announced and shown, then its frame fails; no third line.
    EXPECT_EQ(r.output, kBanner + announced(line) + kPositionElementShown + announced(line) +
                            kPositionElementShown + "\nUnable to write to serial port Com1 (" +
                            pty.slave_path() + ": tcflush: Input/output error).\n");
}

// posbeam sends the example file to posbeam-monitor on a virtual TNC; every
// frame is decoded, and each position is within one unit of the report's.
TEST(EndToEnd, TheMonitorDecodesEveryFrameTheExamplesSend) {
    test_support::MonitorTnc tnc(POSBEAM_MONITOR_BIN);
    ASSERT_FALSE(tnc.device().empty()) << tnc.process().output();
    const RunResult r = test_support::run_program(
        POSBEAM_BIN, {"--explain", POSBEAM_SOURCE_DIR "/examples/positions.txt", "1", "9600", "1"},
        {"POSBEAM_COM1=" + tnc.device()});
    EXPECT_EQ(r.status, 0) << r.output;
    // The line from an internet feed is not sent, and the console says why;
    // so is the one whose callsign AX.25 cannot hold.
    EXPECT_NE(r.output.find("W1ABC-7>APDR16,TCPIP*:!/5L!!<*e7>7P[Compressed position\n\n\n"
                            "Passed over: internet path entry TCPIP (use --path).\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Passed over: source callsign longer than 6 characters.\n"),
              std::string::npos)
        << r.output;
    const std::vector<std::string> received = tnc.frames(5);
    struct Expected {
        const char *header;
        double latitude;
        double longitude;
    };
    const Expected expected[] = {
        {"N0CALL>APZ001,WIDE2-1:", 49 + 3.50 / 60, -(72 + 1.75 / 60)},
        {"KB1XYZ-9>APRS,WIDE1-1,WIDE2-1:", 42 + 37.14 / 60, -(71 + 20.83 / 60)},
        {"VK2XYZ>APX219,WIDE2-2:", -(33 + 56.25 / 60), 151 + 12.50 / 60},
        {"DL1ABC>APRS,WIDE2-1:", 52 + 31.50 / 60, 13 + 23.50 / 60},
        {"G4ABC-5>APZ001,RELAY,WIDE2*:", 51.5, -(0 + 7.50 / 60)},
    };
    ASSERT_EQ(received.size(), std::size(expected)) << tnc.process().output();
    const double unit = 180.0 / 2147483648.0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        const Expected &e = expected[i];
        const std::string &line = received[i];
        ASSERT_EQ(line.rfind(e.header, 0), 0u) << line;
        double latitude = 0;
        double longitude = 0;
        unsigned altitude = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + std::strlen(e.header), " position %lf %lf altitude %u",
                              &latitude, &longitude, &altitude),
                  3)
            << line;
        // The monitor prints six decimals, so allow for that rounding too.
        EXPECT_NEAR(latitude, e.latitude, unit + 5e-7) << line;
        EXPECT_NEAR(longitude, e.longitude, unit + 5e-7) << line;
        EXPECT_EQ(altitude, 1000000u);
    }
}

}  // namespace
