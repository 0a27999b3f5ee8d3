// Interop with a real software TNC: Dire Wolf, started headless, prints
// every frame a KISS client gives it to transmit. Each frame posbeam sends
// must come out with exactly the line's header and the 13 element bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempFile;

std::string find_direwolf() {
    for (const char *path : {"/usr/bin/direwolf", "/usr/local/bin/direwolf"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// A free port below 32768: Dire Wolf refuses higher KISS port numbers.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

int free_tcp_port() {
    for (int port = 20000 + getpid() % 5000; port < 32768; ++port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(port);
        const bool free =
            bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        if (free) {
            return port;
        }
    }
    return 0;
}

// Dire Wolf with no audio (standard input that never delivers, output to
// null), its pseudo-terminal KISS port and a KISS TCP port.
class DireWolf {
  public:
    // With `two_channels`, a stereo TNC: radio channels 0 and 1, which KISS
    // clients address as TNC ports 0 and 1.
    DireWolf(const std::string &program, const std::string &folder, bool two_channels = false)
        : log_(folder + "/direwolf.log") {
        kiss_port_ = free_tcp_port();
        const std::string config = folder + "/direwolf.conf";
        std::FILE *f = std::fopen(config.c_str(), "w");
        std::fprintf(f, "ADEVICE - null\n%sCHANNEL 0\nMYCALL N0CALL\nMODEM 1200\n",
                     two_channels ? "ACHANNELS 2\n" : "");
        if (two_channels) {
            std::fprintf(f, "CHANNEL 1\nMYCALL N0CALL-1\nMODEM 1200\n");
        }
        std::fprintf(f, "KISSPORT %d\nAGWPORT 0\n", kiss_port_);
        std::fclose(f);
        int silence[2];
        if (pipe(silence) != 0) {
            return;
        }
        silence_ = silence[1];
        fcntl(silence_, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, silence[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Dire Wolf links its pseudo-terminal as /tmp/kisstnc, a name every
        // Dire Wolf on the machine shares: this one gets a /tmp of its own,
        // the test's folder "tmp", in a mount namespace of its own.
        link_folder_ = folder + "/tmp";
        mkdir(link_folder_.c_str(), 0755);
        std::vector<std::string> words = {"unshare", "--mount", "--propagation", "private"};
        if (geteuid() != 0) {
            words.push_back("--map-root-user");  // a normal user may mount in its own namespace
        }
        words.insert(words.end(), {"sh", "-c",
                                   "cd \"$1\" && mount --bind \"$1/tmp\" /tmp && exec \"$2\" -c "
                                   "direwolf.conf -t 0 -p -r 48000 -b 16 -q hd",
                                   "sh", folder, program});
        std::vector<char *> argv = test_support::argv_of(words);
        posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(silence[0]);
        // Ready, or gone: a Dire Wolf (or the unshare before it) that ended
        // has said why in its log, which the tests show.
        test_support::wait_until([this] { return ready() || !running(); }, 60000);
    }
    bool running() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    ~DireWolf() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        remove_link();
        if (silence_ >= 0) {
            close(silence_);
        }
    }
    bool ready() const {
        const std::string text = read_file(log_);
        return text.find("Virtual KISS TNC is available") != std::string::npos &&
               text.find("Ready to accept KISS TCP") != std::string::npos && !pty().empty() &&
               accepts();
    }
    // The pseudo-terminal's link, in the test's folder.
    std::string pty() const {
        const std::string link = link_folder_ + "/kisstnc";
        char target[256] = {0};
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0 ||
            std::strncmp(target, "/dev/pts/", 9) != 0) {
            return "";
        }
        return link;
    }
    void remove_link() const {
        unlink((link_folder_ + "/kisstnc").c_str());
        rmdir(link_folder_.c_str());
    }
    // Dire Wolf announces its TCP port a moment before it listens on it.
    bool accepts() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(kiss_port_);
        const bool ok =
            connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }
    std::string tcp() const { return "tcp:127.0.0.1:" + std::to_string(kiss_port_); }
    std::string log() const { return read_file(log_); }

  private:
    std::string log_;
    std::string link_folder_;
    int kiss_port_ = 0;
    int silence_ = -1;
    pid_t pid_ = -1;
};

// Dire Wolf shows information bytes that are not printable as <0xNN>.
std::string undo_direwolf_escapes(const std::string &shown) {
    std::string bytes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 3, "<0x") == 0 && i + 6 <= shown.size() && shown[i + 5] == '>') {
            bytes += static_cast<char>(std::strtol(shown.substr(i + 3, 2).c_str(), nullptr, 16));
            i += 5;
        } else {
            bytes += shown[i];
        }
    }
    return bytes;
}

// Every transmitted frame Dire Wolf announced, as "HEADER:" + hex of the
// information bytes.
std::multiset<std::string> announced_frames(const std::string &log) {
    std::multiset<std::string> frames;
    std::istringstream lines(log);
    std::string line;
    const std::string ui = "(UI cmd, p=0)";
    while (std::getline(lines, line)) {
        if (line.size() < 5 || line[0] != '[' || line.find(ui) == std::string::npos) {
            continue;
        }
        const std::size_t header_start = line.find("] ") + 2;
        const std::size_t ui_at = line.find(ui);
        const std::string header = line.substr(header_start, ui_at - header_start);
        frames.insert(header +
                      test_support::hex(undo_direwolf_escapes(line.substr(ui_at + ui.size()))));
    }
    return frames;
}

// What posbeam says it sent: the header of each frame's line (after any
// relay) and the element bytes of its dump.
const char *const kLines[] = {
    "N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-",
    "N0CALL-15>APZ001-3,WIDE1-1*,WIDE2-2:!/5L!!<*e7>7P[",
    "VK2XYZ>APX219:/092345z3356.25S/15112.50E-",
    "KB1XYZ-9>APRS,WIDE1,WIDE2-1:=0000.00S/00000.00W>",
    "IGATE>APRS,TCPIP*:}G4ABC-5>APZ001,RELAY*:!9000.00N/18000.00W#",
    "N0CALL>APZ001,WIDE2-1:>status, no frame",
};

std::multiset<std::string> expected_frames() {
    return {
        "N0CALL>APZ001,WIDE2-1:0C 10 22 E2 CC 0A CC C7 7D 89 0F 42 40",
        "N0CALL-15>APZ001-3,WIDE1-1*,WIDE2-2:0C 10 23 33 33 33 CC 44 44 16 0F 42 40",
        "VK2XYZ>APX219:0C 10 E7 DD DD DE 6B 86 A3 14 0F 42 40",
        "KB1XYZ-9>APRS,WIDE1,WIDE2-1:0C 10 00 00 00 00 00 00 00 00 0F 42 40",
        "G4ABC-5>APZ001,RELAY*:0C 10 3F FF FF FF 80 00 00 01 0F 42 40",
    };
}

// Of the frames Dire Wolf announced, those under the headers this test
// sends: another KISS client that reached the same Dire Wolf does not
// count.
std::multiset<std::string> ours(const std::multiset<std::string> &frames) {
    std::set<std::string> headers;
    for (const std::string &e : expected_frames()) {
        headers.insert(e.substr(0, e.find(':') + 1));
    }
    std::multiset<std::string> mine;
    for (const std::string &f : frames) {
        if (headers.count(f.substr(0, f.find(':') + 1)) > 0) {
            mine.insert(f);
        }
    }
    return mine;
}

class DireWolfInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        program_ = find_direwolf();
        if (program_.empty()) {
            GTEST_SKIP()
                << "direwolf is not installed (Debian package direwolf); interop not checked";
        }
        temp_ = std::make_unique<test_support::TempDir>();
        folder_ = temp_->path();
    }

    void run_through(bool over_tcp) {
        std::string text;
        for (const char *line : kLines) {
            text += std::string(line) + "\r\n";
        }
        const TempFile input(text);
        DireWolf tnc(program_, folder_);
        ASSERT_TRUE(tnc.ready()) << tnc.log();
        const std::string device = over_tcp ? tnc.tcp() : tnc.pty();
        const RunResult r = test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"},
                                                      {"POSBEAM_COM1=" + device});
        ASSERT_EQ(r.status, 0) << r.output;
        std::multiset<std::string> frames;
        test_support::wait_until(  // Dire Wolf prints as it "transmits"
            [&] {
                frames = ours(announced_frames(tnc.log()));
                return frames.size() >= expected_frames().size();
            },
            10000);
        EXPECT_EQ(frames, expected_frames()) << tnc.log();
    }

    std::string program_;
    std::unique_ptr<test_support::TempDir> temp_;  // removed with all in it
    std::string folder_;
};

TEST_F(DireWolfInterop, OverItsPseudoTerminal) {
    run_through(false);
}

TEST_F(DireWolfInterop, OverItsKissTcpPort) {
    run_through(true);
}

// A two-channel Dire Wolf takes --kiss-port 1 frames on its channel 1 and
// the KISS parameters for that port, with the values given.
TEST_F(DireWolfInterop, TakesTheTncPortAndTheKissParameters) {
    const TempFile input{std::string(kLines[0]) + "\n"};
    DireWolf tnc(program_, folder_, true);
    ASSERT_TRUE(tnc.ready()) << tnc.log();
    const RunResult r = test_support::run_program(
        POSBEAM_BIN,
        {"--kiss-port", "1", "--txdelay", "300", "--persist", "63", "--slottime", "100", "--txtail",
         "20", "--full-duplex", input.path(), "1", "9600", "1"},
        {"POSBEAM_COM1=" + tnc.tcp()});
    ASSERT_EQ(r.status, 0) << r.output;
    const char *const expected[] = {
        "KISS protocol set TXDELAY = 30 (*10mS units = 300 mS), port 1",
        "KISS protocol set Persistence = 63, port 1",
        "KISS protocol set SlotTime = 10 (*10mS units = 100 mS), port 1",
        "KISS protocol set TXtail = 2 (*10mS units = 20 mS), port 1",
        "KISS protocol set FullDuplex = 1, port 1",
        "[1L] N0CALL>APZ001,WIDE2-1:(UI cmd, p=0)",
    };
    std::string log;
    test_support::wait_until(
        [&] {
            log = tnc.log();
            return log.find(expected[5]) != std::string::npos;
        },
        4000);
    std::size_t at = 0;
    for (const char *line : expected) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    EXPECT_EQ(log.find("[0L]"), std::string::npos) << log;
}

// A line from an internet feed goes out under the operator's callsign and
// path, which is what Dire Wolf hears; the feed's own path never does.
TEST_F(DireWolfInterop, HearsTheOperatorsCallsignAndPath) {
    const TempFile input{"W1ABC-7>APDR16,TCPIP*,qAC,T2TEXAS:!/5L!!<*e7>7P[Compressed\n"};
    DireWolf tnc(program_, folder_);
    ASSERT_TRUE(tnc.ready()) << tnc.log();
    const RunResult r = test_support::run_program(
        POSBEAM_BIN, {"--source", "N0OPR-7", "--path", "WIDE1-1", input.path(), "1", "9600", "1"},
        {"POSBEAM_COM1=" + tnc.tcp()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string expected = "N0OPR-7>APDR16,WIDE1-1:0C 10 23 33 33 33 CC 44 44 16 0F 42 40";
    std::multiset<std::string> frames;
    test_support::wait_until(
        [&] {
            frames = announced_frames(tnc.log());
            return frames.count(expected) > 0;
        },
        4000);
    EXPECT_EQ(frames.count(expected), 1u) << tnc.log();
    EXPECT_EQ(tnc.log().find("TCPIP"), std::string::npos) << tnc.log();
}

}  // namespace
