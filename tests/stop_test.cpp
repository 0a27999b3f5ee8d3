// Every wait of a run ends on a stop signal, and every failure is honest:
// a console nobody reads, an input that never comes, a connect nobody
// answers, --settle, --exit-kiss around stops and failures, failures that
// --reconnect must not retry, a frame in one write, a terminal that sees
// no control bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace {

using fixtures::kBanner;
using fixtures::kPositionLine;
using fixtures::kPositionWireHex;
using test_support::Background;
using test_support::hex;
using test_support::Listener;
using test_support::Pty;
using test_support::read_until_closed;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TempDir;
using test_support::TempFile;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits up to `timeout_ms` until process `pid`, once it runs posbeam,
// sleeps in system call `number` (from /proc/PID/syscall); true once it
// does.
bool waits_in(pid_t pid, long number, int timeout_ms) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        const std::string comm = test_support::read_file(proc + "/comm");
        const std::string text = test_support::read_file(proc + "/syscall");
        if (comm.rfind("posbeam", 0) == 0 && comm.rfind("posbeam_tests", 0) != 0 && !text.empty() &&
            std::strtol(text.c_str(), nullptr, 10) == number) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

// Every wait of the run is its event loop's poll, the stop pipe among
// what it watches.
bool waits_in_the_loop(pid_t pid) {
    return waits_in(pid, SYS_poll, 5000) || waits_in(pid, SYS_ppoll, 10);
}

// A TCP server that never answers: its listen queue is full, so a connect
// to it waits (on loopback, nothing leaves the machine).
class SilentServer {
  public:
    SilentServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, 0);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
        std::vector<pollfd> connecting;
        for (int i = 0; i < 3; ++i) {  // the queue fills with these
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(c, reinterpret_cast<sockaddr *>(&address), sizeof address);
            held_.push_back(c);
            connecting.push_back({c, POLLOUT, 0});
        }
        // Full once one of them is connected: a queue of length 0 holds
        // one connection, and the system drops the others' tries.
        poll(connecting.data(), connecting.size(), 5000);
    }
    ~SilentServer() {
        for (const int c : held_) {
            close(c);
        }
        close(listener_);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    std::string device() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

const std::string kStopped = "\nStopped by signal.\n";

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A console whose reader takes nothing (a full pipe, a pager that is not
// scrolling): a stop signal still ends the run, within about a second.
TEST(StopWhileWaiting, AConsoleNobodyReads) {
    std::string lines;
    while (lines.size() < 1 << 20) {
        lines += "N0CALL>APZ001:>status line that gives no frame\n";
    }
    const TempFile input(lines);
    Pty pty;
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + pty.slave_path()};
    options.output_fd = console[1];
    options.errors_apart = true;
    double signalled = 0;
    options.while_running = [&](pid_t pid) {
        close(console[1]);
        EXPECT_TRUE(waits_in(pid, SYS_write, 5000)) << "the console never filled";
        signalled = now_s();
        kill(pid, SIGINT);
    };
    const RunResult r =
        test_support::run_with(POSBEAM_BIN, {input.path(), "1", "9600", "1"}, options);
    close(console[0]);
    EXPECT_EQ(r.status, 130);
    EXPECT_LT(now_s() - signalled, 3.0);
    EXPECT_EQ(r.errors,
              "posbeam: cannot write to standard output: not taken within 1 s of the stop\n");
}

// An input that never comes (a FIFO whose writer stays): the wait for it
// ends on the signal.
TEST(StopWhileWaiting, AnInputThatNeverComes) {
    Pty pty;
    const TempDir folder;
    const std::string fifo = folder.path() + "/input.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // a writer that stays
    ASSERT_GE(writer, 0);
    Background run({POSBEAM_BIN, fifo, "1", "9600", "1"}, {"POSBEAM_COM1=" + pty.slave_path()});
    ASSERT_TRUE(run.wait_for_output(kBanner, 5000));
    EXPECT_TRUE(waits_in_the_loop(run.pid()));
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(2000), 143);
    close(writer);
    unlink(fifo.c_str());
    EXPECT_EQ(run.output(), kBanner + kStopped);
}

// A FIFO that nobody has opened to write: the open itself waits, and a
// stop then is a stop, not a file that cannot be opened.
TEST(StopWhileWaiting, TheOpenOfAFifoWithoutAWriter) {
    Pty pty;
    const TempDir folder;
    const std::string fifo = folder.path() + "/input.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Background run({POSBEAM_BIN, fifo, "1", "9600", "1"}, {"POSBEAM_COM1=" + pty.slave_path()});
    ASSERT_TRUE(run.wait_for_output(kBanner, 5000));
    EXPECT_TRUE(waits_in(run.pid(), SYS_openat, 5000) || waits_in(run.pid(), SYS_open, 10));
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(2000), 143);
    unlink(fifo.c_str());
    EXPECT_EQ(run.output(), kBanner + kStopped);
}

// Live input from a FIFO whose writer stays: each line is shown as soon as
// it has come (what was said is written before each wait), and a line
// that is only half written when a stop comes is never announced.
TEST(StopWhileWaiting, LiveInputIsShownAtOnceAndAHalfLineNever) {
    for (const bool half_line : {false, true}) {
        Pty pty;
        const TempDir folder;
        const std::string fifo = folder.path() + "/input.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        Background run({POSBEAM_BIN, fifo, "1", "9600", "1"}, {"POSBEAM_COM1=" + pty.slave_path()});
        ASSERT_TRUE(run.wait_for_output(kBanner, 5000));
        const std::string text = half_line ? "N0CALL>APZ001:>half a li" : "N0CALL>APZ001:>status\n";
        ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        if (half_line) {
            EXPECT_TRUE(waits_in_the_loop(run.pid()));
        } else {
            EXPECT_TRUE(run.wait_for_output(kBanner + "Attempting frame:\n" + text + "\n\n", 1000))
                << run.output();
        }
        kill(run.pid(), SIGTERM);
        EXPECT_EQ(run.wait(2000), 143);
        close(writer);
        unlink(fifo.c_str());
        EXPECT_EQ(run.output(), half_line
                                    ? kBanner + kStopped
                                    : kBanner + "Attempting frame:\n" + text + "\n\n" + kStopped);
    }
}

// A connect that nobody answers: the signal ends it at once, with or
// without --reconnect, and no time-out is claimed.
TEST(StopWhileWaiting, AConnectNobodyAnswers) {
    const TempFile input(kPositionLine + "\n");
    for (const bool reconnect : {false, true}) {
        const SilentServer server;
        std::vector<std::string> args = {input.path(), "1", "9600", "1"};
        if (reconnect) {
            args.insert(args.begin(), "--reconnect");
        }
        RunOptions options;
        options.env = {"POSBEAM_COM1=" + server.device()};
        double signalled = 0;
        options.while_running = [&](pid_t pid) {
            EXPECT_TRUE(waits_in(pid, SYS_poll, 5000));
            signalled = now_s();
            kill(pid, SIGTERM);
        };
        const RunResult r = test_support::run_with(POSBEAM_BIN, args, options);
        EXPECT_EQ(r.status, 143) << reconnect << r.output;
        EXPECT_LT(now_s() - signalled, 1.0) << reconnect;
        EXPECT_EQ(r.output, kBanner + kStopped) << reconnect;
    }
}

// Collects what a pty's master receives while a run goes on.
std::string run_collecting(const std::vector<std::string> &args, const Pty &pty, RunOptions options,
                           RunResult *result) {
    std::string wire;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            wire += pty.read_all(20);
        }
        wire += pty.read_all(100);
    });
    *result = test_support::run_with(POSBEAM_BIN, args, options);
    done = true;
    reader.join();
    return hex(wire);
}

// A stop while the port settles: nothing more goes to the TNC but the
// return from KISS (not the KISS parameters, not the frame).
TEST(StopWhileWaiting, SettleThenOnlyTheReturnFromKiss) {
    const TempFile input(kPositionLine + "\n");
    Pty pty;
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + pty.slave_path()};
    RunResult r;
    double signalled = 0;
    options.while_running = [&](pid_t pid) {
        EXPECT_TRUE(waits_in_the_loop(pid));
        signalled = now_s();
        kill(pid, SIGTERM);
    };
    const std::string wire =
        run_collecting({"--init", "KISS ON\\r", "--settle", "5000", "--txdelay", "300",
                        "--exit-kiss", input.path(), "1", "9600", "1"},
                       pty, options, &r);
    EXPECT_EQ(r.status, 143);
    EXPECT_LT(now_s() - signalled, 1.0) << "the settling did not end at once";
    EXPECT_EQ(wire, "4B 49 53 53 20 4F 4E 0D C0 FF C0");
    EXPECT_TRUE(ends_with(r.output, kStopped)) << r.output;
}

// A stop while a port that came back settles: the frame waiting for it is
// not sent, nor the KISS parameters; the return from KISS is.
TEST(StopWhileWaiting, SettleAfterAReconnectSendsNoFrame) {
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    const Listener server;
    std::string first;
    std::string second;
    std::atomic<bool> back{false};
    std::thread tnc([&] {
        const int one = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
        first = test_support::read_bytes_from(one, 4 + 39, 10000);  // TXDELAY, the first frame
        close(one);  // the TNC goes away during the pause
        const int two = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
        back = true;
        second = read_until_closed(two);
        close(two);
    });
    Background run({POSBEAM_BIN, "--reconnect", "--settle", "2000", "--txdelay", "300",
                    "--exit-kiss", input.path(), "1", "9600", "1"},
                   {"POSBEAM_COM1=" + server.device()});
    ASSERT_TRUE(test_support::wait_until([&] { return back.load(); }, 10000)) << run.output();
    // Connected again: now it settles.
    EXPECT_TRUE(waits_in_the_loop(run.pid()));
    const double signalled = now_s();
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(5000), 143) << run.output();
    EXPECT_LT(now_s() - signalled, 1.0) << "the settling did not end at once";
    tnc.join();
    EXPECT_EQ(hex(first), "C0 01 1E C0 " + kPositionWireHex);
    EXPECT_EQ(hex(second), "C0 FF C0");
}

// --exit-kiss and the status: a stop is 128 + N whatever the return from
// KISS does (its failure is still said), and it is sent after a console
// failure too, while the port works.
TEST(ExitKiss, AStopIsAStopEvenWhenTheTncHasGone) {
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    const Listener server;
    std::thread tnc([&] {
        const int one = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_EQ(test_support::read_bytes_from(one, 39, 10000).size(), 39u);
        close(one);
    });
    Background run({POSBEAM_BIN, "--exit-kiss", input.path(), "1", "9600", "10"},
                   {"POSBEAM_COM1=" + server.device()});
    tnc.join();  // the TNC has gone during the pause
    ASSERT_TRUE(run.wait_for_output("Velmora element:", 5000));
    EXPECT_TRUE(waits_in_the_loop(run.pid())) << "the pause never began";
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait(5000), 130);
    // A TNC's KISS TCP port is no serial line: the message calls it a port.
    const std::string said = kStopped + "\nUnable to write to port Com1 (" + server.device() +
                             ": recv: connection closed by the TNC).\n";
    EXPECT_TRUE(ends_with(run.output(), said)) << run.output();
}

TEST(ExitKiss, IsSentAfterAConsoleFailure) {
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n");
    Pty pty;
    int console[2];
    ASSERT_EQ(pipe2(console, O_CLOEXEC), 0);
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + pty.slave_path()};
    options.output_fd = console[1];
    options.errors_apart = true;
    options.while_running = [&](pid_t) {
        close(console[1]);
        std::string shown;
        char chunk[256];
        ssize_t n = 0;
        while (shown.find(fixtures::kPositionElementShown) == std::string::npos &&
               (n = read(console[0], chunk, sizeof chunk)) > 0) {
            shown.append(chunk, static_cast<std::size_t>(n));
        }
        close(console[0]);  // as `| head -1` does
    };
    RunResult r;
    const std::string wire =
        run_collecting({"--exit-kiss", input.path(), "1", "9600", "1"}, pty, options, &r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "posbeam: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ(wire, kPositionWireHex + " C0 FF C0");
}

// Failures that cannot heal are not retried: the run ends at once, with
// the message it has without --reconnect.
TEST(ReconnectOnlyWhatHeals, FailuresThatCannotHealEndTheRun) {
    const TempFile input(kPositionLine + "\n");
    const struct {
        std::string device;
        std::string said;
    } cases[] = {
        {"/dev/null",
         "\nUnable to configure serial port Com1 (/dev/null: tcgetattr: Inappropriate ioctl for "
         "device).\n"},
        {"tcp:127.0.0.1:0",
         "\nUnable to open port Com1 (tcp:127.0.0.1:0: address: port must be 1-65535).\n"},
        {"tcp:no-such-host.invalid:8001",
         "\nUnable to open port Com1 (tcp:no-such-host.invalid:8001: getaddrinfo: "},
    };
    for (const auto &c : cases) {
        const RunResult r =
            test_support::run_program(POSBEAM_BIN, {"--reconnect", input.path(), "1", "9600", "1"},
                                      {"POSBEAM_COM1=" + c.device});
        EXPECT_EQ(r.status, 1) << c.device << r.output;
        EXPECT_EQ(r.output.substr(0, kBanner.size() + c.said.size()), kBanner + c.said) << c.device;
        EXPECT_EQ(r.output.find("trying again"), std::string::npos) << c.device;
        EXPECT_LT(r.seconds, 10.0) << c.device;
    }
}

// Each frame goes to the serial port in one write call, as a rule: a line
// that fails mid-frame leaves fewer pieces of frames in the TNC.
TEST(OneWritePerFrame, ThreeFramesThreeWrites) {
    const TempFile input(kPositionLine + "\n" + kPositionLine + "\n" + kPositionLine + "\n");
    const TempFile count("", "writes.txt");
    Pty pty;
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + pty.slave_path(), "LD_PRELOAD=" POSBEAM_COUNT_TTY_WRITES,
                   "POSBEAM_WRITE_COUNT=" + count.path(), "ASAN_OPTIONS=verify_asan_link_order=0"};
    RunResult r;
    const std::string wire = run_collecting({input.path(), "1", "9600", "1"}, pty, options, &r);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(wire, kPositionWireHex + " " + kPositionWireHex + " " + kPositionWireHex);
    EXPECT_EQ(test_support::read_file(count.path()), "3\n");
}

// The terminal side of a pty, raw, as a program's standard output; -1 when
// it cannot be had.
int raw_terminal(const Pty &terminal) {
    const int slave = open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        return -1;
    }
    cfmakeraw(&raw);
    return tcsetattr(slave, TCSANOW, &raw) == 0 ? slave : -1;
}

// On a terminal, the control bytes of an echoed line are shown, not acted
// on; into a file or a pipe every byte stays as it is.
TEST(TerminalSafety, ControlBytesOfALineAreShownAsEscapes) {
    const std::string line = "N0CALL>APZ001:>\x1b[31mred\x07\tbell\rback\x7f\r\n";
    const TempFile input(line);
    Pty tnc;
    Pty terminal;
    const int slave = raw_terminal(terminal);
    ASSERT_GE(slave, 0);
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + tnc.slave_path()};
    options.output_fd = slave;
    const RunResult r =
        test_support::run_with(POSBEAM_BIN, {input.path(), "1", "9600", "1"}, options);
    close(slave);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        terminal.read_all(200),
        kBanner +
            "Attempting frame:\nN0CALL>APZ001:>\\x1B[31mred\\x07\tbell\\x0Dback\\x7F\r\n\n\n");
    // The same run into a file shows the line as it is.
    const RunResult plain = test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"},
                                                      {"POSBEAM_COM1=" + tnc.slave_path()});
    EXPECT_EQ(plain.output, kBanner + fixtures::announced(line));
}

// --check names the file in each verdict: on a terminal a control byte in
// its name is shown as an escape too.
TEST(TerminalSafety, ControlBytesOfAFileNameAreShownAsEscapes) {
    const TempDir folder;
    const std::string name = folder.path() + "/list-\x1b[2J.txt";
    std::FILE *f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(">status only\n", f);
    std::fclose(f);
    Pty terminal;
    const int slave = raw_terminal(terminal);
    ASSERT_GE(slave, 0);
    RunOptions options;
    options.output_fd = slave;
    const RunResult r = test_support::run_with(POSBEAM_BIN, {"--check", name}, options);
    close(slave);
    unlink(name.c_str());
    EXPECT_EQ(r.status, 3);
    const std::string shown = terminal.read_all(200);
    const std::string escaped = folder.path() + "/list-\\x1B[2J.txt";
    EXPECT_NE(shown.find(escaped + ":1: not sent: no header\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(escaped + ": no line gives a frame\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

}  // namespace
