// The built programs, end to end, over pseudo-terminals (and a TCP port
// where a case holds for either kind of TNC). Each frame costs a real
// pause of at least a second, so these runs are few.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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

// A TNC that takes the first frame and then goes away, on either kind of
// port: a pty whose TNC side closes, or a KISS TCP port that closes its
// connection.
class GoneTnc {
  public:
    virtual ~GoneTnc() = default;
    virtual std::string device() const = 0;
    // The first `count` bytes sent to it (5 s at most).
    virtual std::string take(std::size_t count) = 0;
    virtual void go_away() = 0;
};

class GonePty : public GoneTnc {
  public:
    std::string device() const override { return pty_.slave_path(); }
    std::string take(std::size_t count) override { return pty_.read_bytes(count, 5000); }
    void go_away() override { pty_.close_master(); }

  private:
    Pty pty_;
};

class GoneTcpPort : public GoneTnc {
  public:
    ~GoneTcpPort() override { go_away(); }
    std::string device() const override { return server_.device(); }
    std::string take(std::size_t count) override {
        connection_ = accept4(server_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        return test_support::read_bytes_from(connection_, count, 5000);
    }
    void go_away() override {
        if (connection_ >= 0) {
            close(connection_);
            connection_ = -1;
        }
    }

  private:
    test_support::Listener server_;
    int connection_ = -1;
};

struct GoneCase {
    const char *kind;
    std::function<std::unique_ptr<GoneTnc>()> make;
    std::string reason;  // why the next frame's write fails
    std::string port;    // what the message calls it: a TCP port is no serial line
};

void PrintTo(const GoneCase &c, std::ostream *os) {
    *os << c.kind;
}

class EitherTnc : public ::testing::TestWithParam<GoneCase> {};

// The first frame arrives; then the TNC goes away during the pause. The
// second line is announced and shown, then its frame fails, and the run
// ends with 1: no third line.
TEST_P(EitherTnc, ATncThatGoesAwayMidRunIsAWriteFailure) {
    const std::string line = "N0CALL>APZ001:!4903.50N/07201.75W-\n";
    const TempFile input(line + line + line);
    const std::unique_ptr<GoneTnc> tnc = GetParam().make();
    const std::string device = tnc->device();
    RunResult r;
    std::thread run([&] {
        r = test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"},
                                      {"POSBEAM_COM1=" + device});
    });
    const std::string first = tnc->take(32);
    tnc->go_away();
    run.join();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, kBanner + announced(line) + kPositionElementShown + announced(line) +
                            kPositionElementShown + "\nUnable to write to " + GetParam().port +
                            " Com1 (" + device + ": " + GetParam().reason + ").\n");
}

INSTANTIATE_TEST_SUITE_P(
    PtyOrTcp, EitherTnc,
    ::testing::Values(GoneCase{"Pty", [] { return std::unique_ptr<GoneTnc>(new GonePty); },
                               "tcflush: Input/output error", "serial port"},
                      GoneCase{"Tcp", [] { return std::unique_ptr<GoneTnc>(new GoneTcpPort); },
                               "recv: connection closed by the TNC", "port"}),
    [](const ::testing::TestParamInfo<GoneCase> &c) { return std::string(c.param.kind); });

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
