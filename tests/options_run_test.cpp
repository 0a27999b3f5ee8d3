// The options, on the built program: what reaches the TNC before, with and
// after the frames; option errors; --repeat and --reconnect over ptys and
// TCP; a stop while waiting for a lost port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace {

using fixtures::kBanner;
using fixtures::kPositionLine;
using fixtures::kPositionWireHex;
using fixtures::kUsage;
using test_support::Background;
using test_support::hex;
using test_support::Listener;
using test_support::Pty;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TempFile;

// The worked example's data frame with `command` as its KISS command byte.
std::string data_frame(const std::string &command) {
    return "C0 " + command + kPositionWireHex.substr(5);
}

struct PtyRun {
    RunResult result;
    std::string wire;  // spaced hexadecimal
};

// Collects what arrives on a pty's master while a run goes on.
class PtyCollector {
  public:
    explicit PtyCollector(const Pty &pty)
        : pty_(pty), thread_([this] {
              while (!done_) {
                  const std::string chunk = pty_.read_all(20);
                  const std::lock_guard<std::mutex> lock(mutex_);
                  bytes_ += chunk;
                  if (chunk.empty()) {
                      usleep(10000);  // no side open, or quiet
                  }
              }
          }) {}
    ~PtyCollector() { stop(); }
    std::string bytes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    // Stops collecting, after what is still on its way.
    std::string stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
            bytes_ += pty_.read_all(100);
        }
        return bytes_;
    }

  private:
    const Pty &pty_;
    std::mutex mutex_;
    std::string bytes_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// posbeam with `options` before the four arguments, Com1 on a fresh pty,
// the input `lines`; everything the pty receives.
PtyRun run_on_pty(const std::vector<std::string> &options, const std::string &lines,
                  const std::function<void(pid_t, PtyCollector &)> &while_running = nullptr) {
    const TempFile input(lines);
    Pty pty;
    std::vector<std::string> args = options;
    args.insert(args.end(), {input.path(), "1", "9600", "1"});
    PtyCollector collector(pty);
    RunOptions run;
    run.env = {"POSBEAM_COM1=" + pty.slave_path()};
    if (while_running) {
        run.while_running = [&](pid_t pid) { while_running(pid, collector); };
    }
    PtyRun out;
    out.result = test_support::run_with(POSBEAM_BIN, args, run);
    out.wire = hex(collector.stop());
    return out;
}

struct WireCase {
    std::vector<std::string> options;
    std::string before;   // the bytes before the data frame
    std::string command;  // the data frame's command byte, as it goes out
    std::string after;    // the bytes after it
};

void PrintTo(const WireCase &c, std::ostream *os) {
    for (const std::string &o : c.options) {
        *os << o << " ";
    }
}

class OptionsOnTheWire : public ::testing::TestWithParam<WireCase> {};

// Each case is a test of its own, so that ctest runs their pauses side by side.
TEST_P(OptionsOnTheWire, SendTheirBytesAroundTheFrame) {
    const WireCase &c = GetParam();
    const PtyRun r = run_on_pty(c.options, kPositionLine + "\n");
    EXPECT_EQ(r.result.status, 0) << r.result.output;
    const std::string expected =
        (c.before.empty() ? "" : c.before + " ") + data_frame(c.command) + c.after;
    EXPECT_EQ(r.wire, expected);
}

const std::string kAllParameters = "C0 01 1E C0 C0 02 3F C0 C0 03 0A C0 C0 04 02 C0 C0 05 00 C0";

INSTANTIATE_TEST_SUITE_P(
    Options, OptionsOnTheWire,
    ::testing::Values(WireCase{{}, "", "00", ""}, WireCase{{"--kiss-port", "3"}, "", "30", ""},
                      WireCase{{"--kiss-port=15"}, "", "F0", ""},
                      WireCase{{"--kiss-port", "12"}, "", "DB DC", ""},  // 0xC0 goes out escaped
                      WireCase{{"--txdelay", "300"}, "C0 01 1E C0", "00", ""},
                      // Sent in the order of their command numbers, whatever the order given.
                      WireCase{{"--half-duplex", "--txtail", "20", "--slottime", "100", "--persist",
                                "63", "--txdelay", "300"},
                               kAllParameters,
                               "00",
                               ""},
                      WireCase{{"--kiss-port", "2", "--full-duplex"}, "C0 25 01 C0", "20", ""},
                      WireCase{{"--persist", "192"}, "C0 02 DB DC C0", "00", ""},
                      WireCase{{"--persist", "219"}, "C0 02 DB DD C0", "00", ""},
                      WireCase{{"--txdelay", "0"}, "C0 01 00 C0", "00", ""},
                      WireCase{{"--init", "KISS ON\\r", "--txdelay", "300"},
                               "4B 49 53 53 20 4F 4E 0D C0 01 1E C0",
                               "00",
                               ""},
                      WireCase{{"--init=\\xC0\\x0d"}, "C0 0D", "00", ""},
                      WireCase{{"--exit-kiss"}, "", "00", " C0 FF C0"},
                      WireCase{{"--exit-kiss", "--kiss-port", "5"}, "", "50", " C0 FF C0"},
                      WireCase{{"--rtscts", "--settle", "0", "--"}, "", "00", ""}));

TEST(OptionsOnTheWire, SettleWaitsBeforeTheFirstKissByte) {
    const PtyRun quick = run_on_pty({"--txdelay", "300"}, kPositionLine + "\n");
    const PtyRun settled =
        run_on_pty({"--settle", "1500", "--txdelay", "300"}, kPositionLine + "\n");
    EXPECT_EQ(settled.result.status, 0);
    EXPECT_EQ(settled.wire, quick.wire);
    EXPECT_GE(settled.result.seconds, quick.result.seconds + 1.3);
}

// An option error: the banner, the message, the usage, status 1, and no
// port opened (Com1 is a device that does not exist).
TEST(OptionErrors, NameTheOptionAndWhatItAccepts) {
    const TempFile input(kPositionLine + "\n");
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--txdelay", "305"}, "\nInvalid option --txdelay: 0 to 2550 ms in steps of 10.\n"},
        {{"--txdelay", "x"}, "\nInvalid option --txdelay: 0 to 2550 ms in steps of 10.\n"},
        {{"--kiss-port", "16"}, "\nInvalid option --kiss-port: 0 to 15.\n"},
        {{"--persist=-1"}, "\nInvalid option --persist: 0 to 255.\n"},
        {{"--slottime", "2551"}, "\nInvalid option --slottime: 0 to 2550 ms in steps of 10.\n"},
        {{"--txtail", ""}, "\nInvalid option --txtail: 0 to 2550 ms in steps of 10.\n"},
        {{"--settle", "20000"}, "\nInvalid option --settle: 0 to 10000 ms.\n"},
        {{"--init", "\\q"}, "\nInvalid option --init: escapes are \\r, \\n, \\\\ and \\xHH.\n"},
        {{"--exit-kiss=1"}, "\nInvalid option --exit-kiss: takes no value.\n"},
        {{"--frobnicate"}, "\nInvalid option --frobnicate: unknown option.\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {input.path(), "1", "9600", "1"});
        const RunResult r =
            test_support::run_program(POSBEAM_BIN, args, {"POSBEAM_COM1=/nonexistent/tty"});
        EXPECT_EQ(r.status, 1) << c.options[0];
        EXPECT_EQ(r.output, kBanner + c.message + kUsage) << c.options[0];
    }
    // A value missing at the end of the command line.
    const RunResult missing = test_support::run_program(POSBEAM_BIN, {"--txdelay"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output,
              kBanner + "\nInvalid option --txdelay: a value is missing.\n" + kUsage);
    // --repeat needs a file it can read again; /dev/null is none.
    const RunResult repeat =
        test_support::run_program(POSBEAM_BIN, {"--repeat", "/dev/null", "1", "9600", "1"},
                                  {"POSBEAM_COM1=/nonexistent/tty"});
    EXPECT_EQ(repeat.status, 1);
    EXPECT_EQ(repeat.output,
              kBanner + "\nInvalid option --repeat: the input must be a regular file.\n" + kUsage);
    // Nor is a pipe.
    const RunResult piped =
        test_support::run_program("bash",
                                  {"-c", std::string("exec ") + POSBEAM_BIN + " --repeat <(echo '" +
                                             kPositionLine + "') 1 9600 1"},
                                  {"POSBEAM_COM1=/nonexistent/tty"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.output, repeat.output);
}

TEST(OptionErrors, HelpAndVersion) {
    const RunResult help = test_support::run_program(POSBEAM_BIN, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The usage, with the tracker's way of running beside the list's.
    const std::size_t first_line = kUsage.find("\n\n") + 1;
    const std::string usage = kUsage.substr(0, first_line) +
                              "       posbeam --gps[=HOST:PORT] --source CALL [OPTION]... "
                              "com_port baud_rate pause_time\n" +
                              kUsage.substr(first_line);
    ASSERT_EQ(help.output.substr(0, kBanner.size() + usage.size()), kBanner + usage);
    const std::string options = help.output.substr(kBanner.size() + usage.size());
    for (const char *name :
         {"--kiss-port N", "--txdelay MS", "--persist P", "--slottime MS", "--txtail MS",
          "--full-duplex", "--half-duplex", "--init TEXT", "--settle MS", "--exit-kiss", "--rtscts",
          "--reconnect", "--repeat", "--version"}) {
        EXPECT_NE(options.find(name), std::string::npos) << name;
    }
    const RunResult version = test_support::run_program(POSBEAM_BIN, {"--version", "x", "y"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, kBanner);
    // Their text must reach the console, or the status says it did not.
    const struct {
        const char *option;
        const char *output_to;
        const char *reason;
    } cases[] = {{"--help", "/dev/full", "No space left on device"},
                 {"--version", test_support::kClosed, "Bad file descriptor"},
                 {"--help", test_support::kClosed, "Bad file descriptor"}};
    for (const auto &c : cases) {
        RunOptions to;
        to.output_to = c.output_to;
        to.errors_apart = true;
        const RunResult r = test_support::run_with(POSBEAM_BIN, {c.option}, to);
        EXPECT_EQ(r.status, 1) << c.option << " " << c.output_to;
        EXPECT_EQ(r.errors,
                  std::string("posbeam: cannot write to standard output: ") + c.reason + "\n")
            << c.option << " " << c.output_to;
    }
}

// Both programs' option texts, byte for byte: the tables they are made
// from must give exactly these.
// Both programs say their version and end with 0, opening nothing.
TEST(OptionErrors, BothProgramsSayTheirVersion) {
    const RunResult posbeam = test_support::run_program(POSBEAM_BIN, {"--version"});
    EXPECT_EQ(posbeam.status, 0);
    EXPECT_EQ(posbeam.output, "\nVelmora KISS frame generator version 0.1.0\n\n");
    const RunResult monitor =
        test_support::run_program(POSBEAM_MONITOR_BIN, {"--version", "--listen", "1"});
    EXPECT_EQ(monitor.status, 0);
    EXPECT_EQ(monitor.output, "posbeam-monitor version 0.1.0\n");
}

TEST(OptionErrors, HelpTextsAreAsTheyWere) {
    EXPECT_EQ(test_support::run_program(POSBEAM_BIN, {"--help"}).output,
              test_support::read_file(POSBEAM_SOURCE_DIR "/tests/golden/posbeam-help.txt"));
    EXPECT_EQ(test_support::run_program(POSBEAM_MONITOR_BIN, {"--help"}).output,
              test_support::read_file(POSBEAM_SOURCE_DIR "/tests/golden/posbeam-monitor-help.txt"));
}

// The frames in a stretch of wire (spaced hexadecimal), each as its hex.
std::vector<std::string> frames_of(const std::string &wire) {
    std::vector<std::string> frames;
    std::size_t at = 0;
    while ((at = wire.find("C0 ", at)) != std::string::npos) {
        const std::size_t end = wire.find(" C0", at + 3);
        if (end == std::string::npos) {
            break;
        }
        frames.push_back(wire.substr(at, end + 3 - at));
        at = end + 3;
        if (at < wire.size()) {
            ++at;
        }
    }
    return frames;
}

TEST(Repeat, GoesBackToTheFirstLineUntilStopped) {
    const std::string lines =
        "A1>APZ001:!4903.50N/07201.75W-\n"
        "A2>APZ001:>status: no frame, no pause\n"
        "A3>APZ001:!/5L!!<*e7>7P[\n"
        "A4>APZ001:=0000.00N/00000.00E-\n";
    const std::vector<std::string> pass = frames_of(hex(fixtures::wire_of_lines(lines)));
    ASSERT_EQ(pass.size(), 3u);
    const PtyRun r = run_on_pty({"--repeat"}, lines, [&](pid_t pid, PtyCollector &wire) {
        test_support::wait_until([&] { return frames_of(hex(wire.bytes())).size() >= 5; }, 10000);
        kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.result.status, 143);
    EXPECT_NE(r.result.output.find("\nStopped by signal.\n"), std::string::npos);
    const std::vector<std::string> frames = frames_of(r.wire);
    ASSERT_GE(frames.size(), 5u) << r.wire;
    ASSERT_LE(frames.size(), 6u) << r.wire;  // the pause follows every frame
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], pass[i % 3]) << i;
    }
}

// A listening socket on 127.0.0.1; port 0 lets the system choose.
int listen_on(int port, int *chosen) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    *chosen = ntohs(address.sin_port);
    return fd;
}

const std::string kThreeLines =
    "B1>APZ001:!4903.50N/07201.75W-\n"
    "B2>APZ001:!/5L!!<*e7>7P[\n"
    "B3>APZ001:=0000.00N/00000.00E-\n";

// The KISS bytes of the three lines, as one run without trouble sends them.
std::string three_frames() {
    return hex(fixtures::wire_of_lines(kThreeLines));
}

// A TNC that takes the first frame, goes away and comes back where it
// was: a pty behind a symbolic link that goes and comes back pointing at
// another (a re-plugged USB adapter behind a udev link), or a KISS TCP
// server that closes and listens again on the same port (a software TNC
// restarted).
class ComingBackTnc {
  public:
    virtual ~ComingBackTnc() = default;
    virtual std::string device() const = 0;
    // `count` bytes sent to the TNC as it now is (`timeout_ms` at most).
    virtual std::string take(std::size_t count, int timeout_ms) = 0;
    // Whatever else comes, until the run has ended.
    virtual std::string take_the_rest() = 0;
    virtual void go_away() = 0;
    virtual void come_back() = 0;
};

class ComingBackPty : public ComingBackTnc {
  public:
    ComingBackPty() { symlink(first_->slave_path().c_str(), link_.c_str()); }
    std::string device() const override { return link_; }
    std::string take(std::size_t count, int timeout_ms) override {
        return (first_ != nullptr ? *first_ : second_).read_bytes(count, timeout_ms);
    }
    std::string take_the_rest() override { return second_.read_all(100); }
    void go_away() override {
        first_.reset();
        unlink(link_.c_str());
    }
    void come_back() override { symlink(second_.slave_path().c_str(), link_.c_str()); }

  private:
    test_support::TempDir folder_;
    std::string link_ = folder_.path() + "/tnc";
    std::unique_ptr<Pty> first_ = std::make_unique<Pty>();
    Pty second_;
};

class ComingBackTcpPort : public ComingBackTnc {
  public:
    ComingBackTcpPort() { listener_ = listen_on(0, &port_); }
    ~ComingBackTcpPort() override { go_away(); }
    std::string device() const override { return "tcp:127.0.0.1:" + std::to_string(port_); }
    std::string take(std::size_t count, int timeout_ms) override {
        if (connection_ < 0) {
            connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return test_support::read_bytes_from(connection_, count, timeout_ms);
    }
    std::string take_the_rest() override { return test_support::read_until_closed(connection_); }
    void go_away() override {
        for (int *fd : {&connection_, &listener_}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }
    void come_back() override {
        int again = 0;
        listener_ = listen_on(port_, &again);
    }

  private:
    int port_ = 0;
    int listener_ = -1;
    int connection_ = -1;
};

struct ComingBackCase {
    const char *kind;
    std::function<std::unique_ptr<ComingBackTnc>()> make;
    std::string lost;  // what is said of the loss after the device ("" not checked)
    std::string port;  // what the messages call it, at the start of a sentence and within one
    std::string port_first;
};

void PrintTo(const ComingBackCase &c, std::ostream *os) {
    *os << c.kind;
}

class ReconnectTo : public ::testing::TestWithParam<ComingBackCase> {};

// With --reconnect, every frame arrives once, whole: the first before the
// TNC goes, the frame whose write found it gone again from its first byte
// once it is back, and the last after it. The TNC comes back once the run
// has said it lost it.
TEST_P(ReconnectTo, ATncThatComesBackGetsEveryFrameOnce) {
    const std::vector<std::string> frames = frames_of(three_frames());
    ASSERT_EQ(frames.size(), 3u);
    const std::unique_ptr<ComingBackTnc> tnc = GetParam().make();
    const std::string device = tnc->device();
    const TempFile input(kThreeLines);
    Background run({POSBEAM_BIN, "--reconnect", input.path(), "1", "9600", "1"},
                   {"POSBEAM_COM1=" + device});
    const std::string before = tnc->take((frames[0].size() + 1) / 3, 5000);
    tnc->go_away();
    const std::string lost = "\nLost " + GetParam().port + " Com1 (" + device;
    EXPECT_TRUE(run.wait_for_output(lost, 15000)) << run.output();
    tnc->come_back();
    std::string after = tnc->take((frames[1].size() + frames[2].size() + 2) / 3, 15000);
    EXPECT_EQ(run.wait(15000), 0) << run.output();
    after += tnc->take_the_rest();
    const std::string output = run.output();
    EXPECT_EQ(hex(before), frames[0]);
    EXPECT_EQ(hex(after), frames[1] + " " + frames[2]);
    EXPECT_NE(output.find(lost + GetParam().lost), std::string::npos) << output;
    EXPECT_NE(output.find("\n" + GetParam().port_first + " Com1 (" + device + ") is back.\n"),
              std::string::npos)
        << output;
}

INSTANTIATE_TEST_SUITE_P(
    PtyOrTcp, ReconnectTo,
    ::testing::Values(
        ComingBackCase{"Pty", [] { return std::unique_ptr<ComingBackTnc>(new ComingBackPty); }, "",
                       "serial port", "Serial port"},
        ComingBackCase{"Tcp", [] { return std::unique_ptr<ComingBackTnc>(new ComingBackTcpPort); },
                       ": recv: connection closed by the TNC); trying again in 1 s.\n", "port",
                       "Port"}),
    [](const ::testing::TestParamInfo<ComingBackCase> &c) { return std::string(c.param.kind); });

// A TNC that takes each connection and closes it at once: the tries back
// off (1, 2, 4 s ...) instead of connecting every second for ever, since
// no link held or carried a frame.
TEST(Reconnect, ATncThatClosesAtOnceIsTriedLessAndLessOften) {
    const Listener server;
    std::atomic<bool> done{false};
    std::atomic<int> connects{0};
    std::thread tnc([&] {
        while (!done) {
            pollfd p = {server.fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                const int c = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    ++connects;
                    close(c);
                }
            }
        }
    });
    const TempFile input(kThreeLines);
    // The settling time lets the close arrive before the first byte.
    Background run({POSBEAM_BIN, "--reconnect", "--settle", "300", input.path(), "1", "9600", "1"},
                   {"POSBEAM_COM1=" + server.device()});
    EXPECT_TRUE(run.wait_for_output("; trying again in 4 s.\n", 15000)) << run.output();
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(5000), 143);
    done = true;
    tnc.join();
    const std::string output = run.output();
    EXPECT_NE(output.find("; trying again in 1 s.\n"), std::string::npos) << output;
    EXPECT_NE(output.find("; trying again in 2 s.\n"), std::string::npos) << output;
    EXPECT_LE(connects.load(), 4) << output;
}

// A port that is not there at all is tried again, and Ctrl-C while
// waiting ends the run at once. Each wait is said before it begins.
TEST(Reconnect, AStopWhileWaitingEndsTheRun) {
    const TempFile input(kThreeLines);
    test_support::Background run({POSBEAM_BIN, "--reconnect", input.path(), "1", "9600", "1"},
                                 {"POSBEAM_COM1=/nonexistent/tty"});
    ASSERT_TRUE(run.wait_for_output("trying again in 2 s.\n", 10000)) << run.output();
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait(3000), 130);
    // Not open yet, so not "lost".
    EXPECT_EQ(run.output(),
              kBanner +
                  "\nUnable to open serial port Com1 (/nonexistent/tty: open: No such "
                  "file or directory); trying again in 1 s.\n"
                  "\nUnable to open serial port Com1 (/nonexistent/tty: open: No such "
                  "file or directory); trying again in 2 s.\n"
                  "\nStopped by signal.\n");
}

}  // namespace
