// KISS over TCP: the built program against a server in the test, on
// 127.0.0.1 and an ephemeral port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "fixtures.h"
#include "link/port.h"
#include "link/socket.h"
#include "test_support.h"

namespace {

using fixtures::kBanner;
using test_support::hex;
using test_support::Listener;
using test_support::RunResult;
using test_support::TempFile;

// Accepts one connection and reads `count` bytes or until it closes (20 s
// at most), then closes its side.
std::string accept_and_read(int listener, std::size_t count) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const std::string bytes = test_support::read_bytes_from(connection, count, 20000);
    close(connection);
    return bytes;
}

TEST(Tcp, TheTncReceivesExactlyTheSerialBytes) {
    const TempFile input(fixtures::kPositionLine + "\n");
    Listener server;
    std::string received;
    // The server needs its own thread because run_program returns only once the program has
    // exited. The limit of 1 << 20 is far above one frame, so reading goes on until the program
    // closes, and a stray extra byte would show in the comparison.
    std::thread tnc([&] { received = accept_and_read(server.fd, 1 << 20); });
    const RunResult r = test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"},
                                                  {"POSBEAM_COM1=" + server.device()});
    // The join comes before `received` is read: it orders the thread's write before the check.
    tnc.join();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(hex(received), fixtures::kPositionWireHex);
}

TEST(Tcp, ARefusedConnectionIsAnOpenFailure) {
    std::string device;
    {
        const Listener gone;  // a port that was free a moment ago
        device = gone.device();
    }
    const TempFile input("N0CALL>APZ001:!4903.50N/07201.75W-\n");
    const RunResult r = test_support::run_program(POSBEAM_BIN, {input.path(), "3", "9600", "1"},
                                                  {"POSBEAM_COM3=" + device});
    EXPECT_EQ(r.output, kBanner + "\nUnable to open port Com3 (" + device +
                            ": connect: Connection refused).\n");
    EXPECT_EQ(r.status, 1);
}

// A peer that half-closes and then resets the connection: writing to it
// fails with the system's reason, and SIGPIPE does not end the process (it
// would end this test).
TEST(Tcp, WritingToAResetConnectionFailsWithoutSigpipe) {
    Listener server;
    Port port{};
    // The kernel completes the connection from the listen queue, so this returns before accept4
    // runs and the test needs no thread.
    ASSERT_EQ(port_open_device(&port, server.device().c_str(), 9600), Result::kOk) << port.error;
    const int peer = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    // The order matters. After the end of stream sent here, Linux reports a following reset to the
    // writer as EPIPE; a reset alone would give "Connection reset by peer" and not the text
    // expected below.
    shutdown(peer, SHUT_WR);
    // Lingering switched on with a zero time makes close() send a reset instead of closing in the
    // normal way.
    const struct linger reset = {1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(peer);
    // Wait until the reset has arrived.
    struct pollfd p = {static_cast<int>(port.handle), 0, 0};
    // poll reports POLLERR and POLLHUP even with no events requested. The half-close alone raises
    // neither, so the loop waits for the reset itself, for about 2 s at most (200 polls of 10 ms).
    for (int i = 0; i < 200 && (p.revents & (POLLERR | POLLHUP)) == 0; ++i) {
        poll(&p, 1, 10);
    }
    const std::string frame = test_support::unhex(fixtures::kPositionWireHex);
    std::size_t written = 0;
    EXPECT_EQ(port.methods->write_bytes(&port, reinterpret_cast<const std::uint8_t *>(frame.data()),
                                        frame.size(), &written),
              Result::kFailed);
    // A failed write must not count any byte of the frame as sent.
    EXPECT_EQ(written, 0u);
    EXPECT_STREQ(port.error, "send: Broken pipe");
    port_close(&port);
}

// The connection is set up for frames: each leaves at once (no Nagle
// delay), and keep-alive notices a TNC whose host vanished without closing.
TEST(Tcp, TheConnectionHasNoDelayAndKeepAlive) {
    Listener server;
    Port port{};
    ASSERT_EQ(port_open_device(&port, server.device().c_str(), 9600), Result::kOk) << port.error;
    const int peer = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    const int fd = static_cast<int>(port.handle);
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
    };
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), kKeepAliveIdleS);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), kKeepAliveIntervalS);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), kKeepAliveProbes);
    // A minute without traffic, then a probe every 10 s, 3 unanswered: a
    // minute and a half, as both programs promise.
    EXPECT_EQ(kKeepAliveIdleS, 60);
    EXPECT_EQ(kKeepAliveIntervalS, 10);
    EXPECT_EQ(kKeepAliveProbes, 3);
    close(peer);
    port_close(&port);
}

// Bytes waiting to be read on `fd`.
int bytes_waiting(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// A TNC that does not read at first, behind small socket buffers: the
// frame is far more than the sockets hold, so the send takes part of it
// and waits for room; the rest must follow from where it stopped, each
// byte once and in order, once the TNC reads.
TEST(Tcp, ASendThatTakesPartOfAFrameGoesOnFromWhereItStopped) {
    Listener server(false);
    const int small = 4096;
    setsockopt(server.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // the accepted one's
    server.start();
    Port port{};
    ASSERT_EQ(port_open_device(&port, server.device().c_str(), 9600), Result::kOk) << port.error;
    const int peer = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(
        setsockopt(static_cast<int>(port.handle), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string frame(300 * 1024, '\0');
    std::mt19937 random(35);
    for (char &c : frame) {
        c = static_cast<char>(random());
    }
    int held = -1;  // what the TNC's socket held before it read
    std::string received;
    std::thread tnc([&] {
        // Not read until the first bytes have come and no more come in:
        // the sockets are full and the send is waiting for room.
        struct pollfd p = {peer, POLLIN, 0};
        poll(&p, 1, 10000);
        for (int i = 0; i < 500; ++i) {
            const int before = bytes_waiting(peer);
            poll(nullptr, 0, 20);
            held = bytes_waiting(peer);
            if (held > 0 && held == before) {
                break;
            }
        }
        received = test_support::read_bytes_from(peer, frame.size(), 20000);
        close(peer);
    });
    const Result sent =
        port_send_frame(&port, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size());
    tnc.join();
    port_close(&port);
    EXPECT_EQ(sent, Result::kOk) << port.error;
    ASSERT_GT(held, 0);
    ASSERT_LT(static_cast<std::size_t>(held), frame.size() / 2) << "the sockets took the frame";
    ASSERT_EQ(received.size(), frame.size());
    const auto differ = std::mismatch(frame.begin(), frame.end(), received.begin());
    EXPECT_TRUE(differ.first == frame.end())
        << "first wrong byte at " << (differ.first - frame.begin()) << " of " << frame.size();
}

// Only ports 1 to 65535, in decimal digits: nothing wraps to another port.
TEST(Tcp, PortNumbersOutsideTheirRangeAreRefused) {
    // Stays open for the whole test, so the `in_range` rows have a listener to connect to.
    const Listener free_port;
    const std::string in_range = std::to_string(free_port.port);
    // Cut to 16 bits, 65536 would become 0 and 99999 would become 34463, a valid port, so the
    // range has to be checked before narrowing. The last row has a leading zero, which must still
    // be read as decimal.
    struct {
        std::string port;
        bool accepted;
    } cases[] = {{"0", false},     {"1", true},      {"65535", true},       {"65536", false},
                 {"99999", false}, {"8001x", false}, {"", false},           {"+8001", false},
                 {"-1", false},    {in_range, true}, {"0" + in_range, true}};
    for (const auto &c : cases) {
        Port port{};
        const Result result = port_open_device(&port, ("tcp:127.0.0.1:" + c.port).c_str(), 9600);
        if (c.accepted) {
            // Connected, or refused by whatever is or is not listening there.
            EXPECT_STRNE(port.error, "address: port must be 1-65535") << c.port;
        } else {
            EXPECT_EQ(result, Result::kFailed) << c.port;
            EXPECT_STREQ(port.error, "address: port must be 1-65535") << c.port;
        }
        port_close(&port);
    }
}

TEST(Tcp, AnAddressWithoutAPortIsRefused) {
    const TempFile input("");
    const RunResult r = test_support::run_program(POSBEAM_BIN, {input.path(), "1", "9600", "1"},
                                                  {"POSBEAM_COM1=tcp:localhost"});
    EXPECT_EQ(r.output, kBanner +
                            "\nUnable to open port Com1 (tcp:localhost: address: expected "
                            "tcp:HOST:PORT).\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
