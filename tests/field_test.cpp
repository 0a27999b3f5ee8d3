// posbeam as an operator runs it: as a normal user beside a software TNC
// that keeps its pseudo-terminal open, with a console that fails, stopped
// by a signal or killed. Where the tests run as root, the runs go through
// setpriv as an unprivileged user, since root may do what a normal user
// may not (open a device another program holds).
#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "common/clock.h"
#include "fixtures.h"
#include "in_process.h"
#include "test_support.h"

namespace {

using fixtures::kPositionLine;
using test_support::as_normal_user;
using test_support::RunnableCopy;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TempFile;

// A copy of posbeam-monitor that the unprivileged user may run, made once.
const RunnableCopy &monitor_copy() {
    static const RunnableCopy copy(POSBEAM_MONITOR_BIN);
    return copy;
}

// posbeam-monitor as the virtual TNC, run as the same user as posbeam.
class MonitorTnc : public test_support::MonitorTnc {
  public:
    MonitorTnc() : test_support::MonitorTnc(monitor_copy().path(), as_normal_user()) {}
};

RunOptions as_user_on(const std::string &device) {
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + device};
    options.prefix = as_normal_user();
    options.errors_apart = true;
    return options;
}

// What a shell as the same user gets when it opens the device.
int plain_open_status(const std::string &device) {
    RunOptions options;
    options.prefix = as_normal_user();
    return test_support::run_with("sh", {"-c", "exec 3<>" + device}, options).status;
}

TEST(AsANormalUser, TwoRunsInARowAndThenAPlainOpenSucceed) {
    const RunnableCopy posbeam(POSBEAM_BIN);
    const TempFile input(kPositionLine + "\n");
    MonitorTnc tnc;
    ASSERT_FALSE(tnc.device().empty());
    for (int run = 0; run < 2; ++run) {
        const RunResult r = test_support::run_with(posbeam.path(), {input.path(), "1", "9600", "1"},
                                                   as_user_on(tnc.device()));
        EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.output;
    }
    EXPECT_EQ(tnc.frames(2), (std::vector<std::string>{fixtures::kPositionMonitorLine,
                                                       fixtures::kPositionMonitorLine}));
    EXPECT_EQ(plain_open_status(tnc.device()), 0);
}

// A run killed in the middle of its pause (kill -9, a crash, the OOM
// killer) closes nothing: whatever it held must still not turn the next
// run away, as the terminal's exclusive mode would.
TEST(AsANormalUser, ARunKilledMidPauseLeavesTheDeviceFree) {
    const RunnableCopy posbeam(POSBEAM_BIN);
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    MonitorTnc tnc;
    ASSERT_FALSE(tnc.device().empty());
    RunOptions killed = as_user_on(tnc.device());
    killed.while_running = [&](pid_t pid) {
        tnc.frames(1);  // the first frame is out, the 10 s pause has begun
        kill(pid, SIGKILL);
    };
    EXPECT_EQ(
        test_support::run_with(posbeam.path(), {input.path(), "1", "9600", "10"}, killed).status,
        128 + SIGKILL);
    const RunResult next = test_support::run_with(posbeam.path(), {input.path(), "1", "9600", "1"},
                                                  as_user_on(tnc.device()));
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(tnc.frames(3), std::vector<std::string>(3, fixtures::kPositionMonitorLine));
}

// A console that cannot be written is reported once, on standard error,
// with status 1; nothing is sent, since nothing could be shown.
TEST(ConsoleFailure, AFullDiskOrAClosedOutputSendsNothing) {
    const RunnableCopy posbeam(POSBEAM_BIN);
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    struct {
        const char *output_to;
        const char *reason;
    } cases[] = {{"/dev/full", "No space left on device"},
                 {test_support::kClosed, "Bad file descriptor"}};
    for (const auto &c : cases) {
        MonitorTnc tnc;
        ASSERT_FALSE(tnc.device().empty());
        RunOptions options = as_user_on(tnc.device());
        options.output_to = c.output_to;
        const RunResult r =
            test_support::run_with(posbeam.path(), {input.path(), "1", "9600", "1"}, options);
        EXPECT_EQ(r.status, 1) << c.output_to;
        EXPECT_EQ(r.errors,
                  std::string("posbeam: cannot write to standard output: ") + c.reason + "\n");
        EXPECT_EQ(tnc.frames(), std::vector<std::string>{}) << c.output_to;
        EXPECT_EQ(plain_open_status(tnc.device()), 0);
    }
}

// A console whose reader goes away mid-run: the frame in progress goes out
// whole, then the run ends with status 1.
TEST(ConsoleFailure, AReaderThatGoesAwayEndsTheRunBetweenFrames) {
    const RunnableCopy posbeam(POSBEAM_BIN);
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n" + kPositionLine + "\n");
    MonitorTnc tnc;
    ASSERT_FALSE(tnc.device().empty());
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);  // posbeam holds only the writing end
    RunOptions options = as_user_on(tnc.device());
    options.output_fd = console[1];
    options.while_running = [&](pid_t) {
        close(console[1]);
        // The first frame's text, which is shown before the frame goes out.
        std::string shown;
        char chunk[256];
        ssize_t n = 0;
        while (shown.find(fixtures::kPositionElementShown) == std::string::npos &&
               (n = read(console[0], chunk, sizeof chunk)) > 0) {
            shown.append(chunk, static_cast<std::size_t>(n));
        }
        close(console[0]);  // the reader goes away during the pause
    };
    const RunResult r =
        test_support::run_with(posbeam.path(), {input.path(), "1", "9600", "1"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "posbeam: cannot write to standard output: Broken pipe\n");
    // The first frame whole, and nothing of the second.
    EXPECT_EQ(tnc.frames(1), std::vector<std::string>{fixtures::kPositionMonitorLine});
    EXPECT_EQ(plain_open_status(tnc.device()), 0);
}

// A reader that goes away while the port settles: the first frame is not
// begun, since its text could not be shown.
TEST(ConsoleFailure, AReaderThatGoesAwayBeforeTheFirstFrameGetsNoFrameSent) {
    const RunnableCopy posbeam(POSBEAM_BIN);
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    MonitorTnc tnc;
    ASSERT_FALSE(tnc.device().empty());
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    RunOptions options = as_user_on(tnc.device());
    options.output_fd = console[1];
    options.while_running = [&](pid_t) {
        close(console[1]);
        char banner[64];
        EXPECT_GT(read(console[0], banner, sizeof banner), 0);
        close(console[0]);  // the reader goes away while the port settles
    };
    const RunResult r = test_support::run_with(
        posbeam.path(), {"--settle", "1000", input.path(), "1", "9600", "1"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "posbeam: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ(tnc.frames(), std::vector<std::string>{});
}

// A line that never lets its last byte go: the wait for it is bounded,
// the frame is given up and said so, and the run ends with status 1.
TEST(DrainBound, ALineThatNeverFinishesSendingEndsTheRun) {
    const TempFile input(kPositionLine + "\n");
    test_support::Pty pty;
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + pty.slave_path(), "LD_PRELOAD=" POSBEAM_STALL_TCDRAIN,
                   // The sanitizers' runtime need not come first for this test.
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult r =
        test_support::run_with(POSBEAM_BIN, {input.path(), "1", "9600", "1"}, options);
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string said = "\nUnable to write to serial port Com1 (" + pty.slave_path() +
                             ": tcdrain: frame not sent within " +
                             std::to_string(drain_timeout_ms(9600, 39)) + " ms; frame cut).\n";
    ASSERT_GE(r.output.size(), said.size());
    EXPECT_EQ(r.output.substr(r.output.size() - said.size()), said);
    EXPECT_GE(r.seconds, drain_timeout_ms(9600, 39) / 1000.0 - 0.05);
}

// A signal during the pause ends it at once: the frame sent stays whole,
// the port is released, and the status says which signal it was.
TEST(StopSignals, EndThePauseAndTheRun) {
    const RunnableCopy posbeam(POSBEAM_BIN);
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        MonitorTnc tnc;
        ASSERT_FALSE(tnc.device().empty());
        RunOptions options = as_user_on(tnc.device());
        double stopped_at = 0;
        options.while_running = [&](pid_t pid) {
            tnc.frames(1);  // the first frame is out, the 10 s pause has begun
            stopped_at =
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            kill(pid, number);
        };
        const RunResult r =
            test_support::run_with(posbeam.path(), {input.path(), "1", "9600", "10"}, options);
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        EXPECT_EQ(r.status, 128 + number);
        // Far less than the 10 s pause, with room for a loaded machine.
        EXPECT_LT(now - stopped_at, 5.0) << "the pause did not end at once";
        const std::string stopped = "\nStopped by signal.\n";
        ASSERT_GE(r.output.size(), stopped.size());
        EXPECT_EQ(r.output.substr(r.output.size() - stopped.size()), stopped);
        EXPECT_EQ(tnc.frames(), std::vector<std::string>{fixtures::kPositionMonitorLine});
        EXPECT_EQ(plain_open_status(tnc.device()), 0);
    }
}

// ------------------------------------------------------ in process, a fake TNC

// A stop asked for in the middle of the first frame (the fake TNC raises
// SIGINT while it takes it): the frame goes out whole, the 5 s pause after
// it ends at once, and the port is closed.
TEST(StopSignals, ASignalDuringAFrameLetsItFinish) {
    fixtures::FakeTnc tnc;
    tnc.stop_after_frames = 1;
    tnc.stop_signal = SIGINT;
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    const auto start = std::chrono::steady_clock::now();
    const in_process::Outcome r =
        in_process::run_in_process({input.path(), "1", "9600", "5"}, system_clock(), &tnc);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(test_support::hex(tnc.written), fixtures::kPositionWireHex);
    EXPECT_LT(seconds, 4.0) << "the 5 s pause after the frame did not end at once";
    EXPECT_FALSE(r.port_open);
}

// --reconnect as a normal user on a device that stays (a TNC whose line
// stalled for a while): the run must let go of its hold when it closes
// the port, or its own reopen would be refused.
TEST(AsANormalUser, AReconnectReopensTheSameDevice) {
    const RunnableCopy posbeam(POSBEAM_BIN);
    const TempFile input(
        "C1>APZ001:!4903.50N/07201.75W-\n"
        "C2>APZ001:!/5L!!<*e7>7P[\n"
        "C3>APZ001:=0000.00N/00000.00E-\n");
    constexpr std::size_t kFrameBytes = 32;  // each of the three, none escaped
    // The bytes of a run without trouble.
    const std::string expected = fixtures::wire_of_lines(test_support::read_file(input.path()));
    ASSERT_EQ(expected.size(), 3 * kFrameBytes);
    test_support::Pty pty;
    ASSERT_EQ(chmod(pty.slave_path().c_str(), 0666), 0);
    // The test's own hold on the device, which keeps the pty alive.
    const int line = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    std::string first;
    std::string rest;
    RunOptions options = as_user_on(pty.slave_path());
    // The console into a file, read while the run goes on.
    const TempFile console("", "console.txt");
    options.output_to = console.path();
    const auto output = [&] { return test_support::read_file(console.path()); };
    const std::string lost = "\nLost serial port Com1 (" + pty.slave_path() +
                             ": write: byte not taken within 60 ms; frame cut after 0 of 32 "
                             "bytes); trying again in 1 s.\n";
    std::unique_ptr<test_support::Watchdog> watchdog;
    options.while_running = [&](pid_t pid) {
        // A run that can never get its port back would wait for ever.
        watchdog = std::make_unique<test_support::Watchdog>(20000, [pid] { kill(pid, SIGKILL); });
        first = pty.read_bytes(kFrameBytes, 5000);
        // Stop the line from this side, as a TNC's flow control would, until
        // the second frame has failed.
        tcflow(line, TCOOFF);
        EXPECT_TRUE(test_support::wait_until(
            [&] { return output().find(lost) != std::string::npos; }, 10000))
            << output();
        tcflow(line, TCOON);
        rest = pty.read_bytes(2 * kFrameBytes, 10000);
    };
    const RunResult r = test_support::run_with(
        posbeam.path(), {"--reconnect", input.path(), "1", "9600", "1"}, options);
    watchdog.reset();
    close(line);
    const std::string shown = output();
    EXPECT_EQ(r.status, 0) << shown << r.errors;
    EXPECT_EQ(test_support::hex(first + rest), test_support::hex(expected)) << shown;
    EXPECT_NE(shown.find(lost), std::string::npos) << shown;
    EXPECT_EQ(shown.find("trying again in 2 s"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nSerial port Com1 (" + pty.slave_path() + ") is back.\n"),
              std::string::npos)
        << shown;
}

}  // namespace
