// The shared port logic against a fake backend behind the method table:
// the order of the calls, the wait until a frame has left, its bound.
#include "link/port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fake_tnc.h"
#include "fixtures.h"

namespace {

using fixtures::fake_port;
using fixtures::FakeTnc;

// The steady clock, which the fake TNC's `sent_at_ms` is on.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(PortSend, DiscardsWritesAndWaitsUntilTheFrameHasLeft) {
    FakeTnc tnc;
    Port port = fake_port(&tnc);
    const std::string frame = test_support::unhex(fixtures::kPositionWireHex);
    const long long start = now_ms();
    tnc.sent_at_ms = start + 150;
    ASSERT_EQ(
        port_send_frame(&port, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size()),
        Result::kOk)
        << port.error;
    EXPECT_GE(now_ms() - start, 150);
    EXPECT_EQ(tnc.written, frame);
    // Discard, write, the queue asked until it is empty, then the last byte.
    ASSERT_GE(tnc.calls.size(), 5u);
    EXPECT_EQ(tnc.calls.substr(0, 3), "dwq");
    EXPECT_EQ(tnc.calls.substr(tnc.calls.size() - 2), "qs");
}

TEST(PortSend, AFrameThatNeverLeavesFailsPastItsBound) {
    FakeTnc tnc;
    tnc.never_sent = true;
    Port port = fake_port(&tnc);
    const std::uint8_t byte = 0x41;
    std::size_t written = 0;
    ASSERT_EQ(port.methods->write_bytes(&port, &byte, 1, &written), Result::kOk);
    const long long start = now_ms();
    EXPECT_EQ(port_drain(&port, 100), Result::kFailed);
    EXPECT_GE(now_ms() - start, 100);
    EXPECT_STREQ(port.error, "fake drain: frame not sent within 100 ms");
    EXPECT_EQ(tnc.calls.find('s'), std::string::npos);  // never took it for sent
}

// A frame given up on is cut: what of it is still queued is dropped, and
// the reason says how far it got.
TEST(PortSend, AFrameThatFailsIsCutAndItsRestDropped) {
    const std::string frame = test_support::unhex(fixtures::kPositionWireHex);
    FakeTnc tnc;
    tnc.takes = 17;
    Port port = fake_port(&tnc);
    EXPECT_EQ(
        port_send_frame(&port, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size()),
        Result::kFailed);
    EXPECT_STREQ(port.error, "write: byte not taken within 60 ms; frame cut after 17 of 39 bytes");
    EXPECT_EQ(tnc.calls, "dwx");

    // Written whole, but never sent: given up at the bound.
    FakeTnc stuck;
    stuck.never_sent = true;
    Port stuck_port = fake_port(&stuck);
    const long long start = now_ms();
    EXPECT_EQ(
        port_send_frame_within(&stuck_port, reinterpret_cast<const std::uint8_t *>(frame.data()),
                               frame.size(), 100),
        Result::kFailed);
    // Windows' tick clock, which the port's deadline runs on, moves in steps
    // of up to 16 ms: the test's own clock may see a little less.
    EXPECT_GE(now_ms() - start, 100 - 16);
    EXPECT_STREQ(stuck_port.error, "fake drain: frame not sent within 100 ms; frame cut");
    EXPECT_EQ(stuck.calls.back(), 'x');
}

// A queue that empties just before the deadline: the last byte, still on
// its way, is given its own time on the line, not the few milliseconds
// left of the bound.
TEST(PortSend, TheLastByteGetsItsOwnTimeWhenTheBoundIsNearlyOver) {
    FakeTnc tnc;
    Port port = fake_port(&tnc);
    port.baud_rate = 110;  // 91 ms a byte on the line
    const std::string frame = test_support::unhex(fixtures::kPositionWireHex);
    tnc.sent_at_ms = now_ms() + 195;
    ASSERT_EQ(port_send_frame_within(&port, reinterpret_cast<const std::uint8_t *>(frame.data()),
                                     frame.size(), 200),
              Result::kOk)
        << port.error;
    EXPECT_GE(tnc.last_byte_ms, byte_timeout_ms(110));
    // Otherwise the wait gets what is left of the bound.
    FakeTnc early;
    Port quick = fake_port(&early);
    early.sent_at_ms = now_ms();
    ASSERT_EQ(port_send_frame_within(&quick, reinterpret_cast<const std::uint8_t *>(frame.data()),
                                     frame.size(), 1000),
              Result::kOk);
    EXPECT_GT(early.last_byte_ms, 900);
}

TEST(PortTimeouts, FollowTheLineRate) {
    EXPECT_EQ(byte_timeout_ms(9600), 60);  // 10 ms per byte plus 50 ms
    EXPECT_EQ(byte_timeout_ms(115200), 60);
    EXPECT_EQ(byte_timeout_ms(110), 141);  // 91 ms on the line plus 50 ms
    EXPECT_EQ(drain_timeout_ms(9600, 39), 2 * 41 + 2000);
    EXPECT_EQ(drain_timeout_ms(110, 39), 2 * 3546 + 2000);
}

// The refusals name the ranges that are checked: a port to connect to
// from 1, one to listen on from 0 (a free one the system picks).
TEST(PortRange, TheRefusalsNameTheNumbersChecked) {
    EXPECT_STREQ(kTcpPortRange, "port must be 1-65535");
    EXPECT_STREQ(kTcpListenPortRange, "port must be 0-65535");
    EXPECT_STREQ(port_range_text(7, 1234567890).text, "port must be 7-1234567890");
}

TEST(HostAndPort, SplitsNamesAddressesAndBracketedIpv6) {
    struct {
        const char *text;
        Result result;
        const char *host;
        const char *service;
    } cases[] = {
        {"localhost:8001", Result::kOk, "localhost", "8001"},
        {"127.0.0.1:8001", Result::kOk, "127.0.0.1", "8001"},
        {"[::1]:8001", Result::kOk, "::1", "8001"},
        {"::1:8001", Result::kOk, "::1", "8001"},  // the last colon ends the host
        {":8001", Result::kOk, "", "8001"},
        {"host:", Result::kOk, "host", ""},
        {"localhost", Result::kFailed, "", ""},
        {"[::1]8001", Result::kFailed, "", ""},
        {"[::1:8001", Result::kFailed, "", ""},
    };
    for (const auto &c : cases) {
        char host[16] = "";
        char service[8] = "";
        ASSERT_EQ(split_host_port(c.text, host, sizeof host, service, sizeof service), c.result)
            << c.text;
        if (c.result == Result::kOk) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_STREQ(service, c.service) << c.text;
        }
    }
    // Parts that do not fit their buffers are refused, never cut.
    char host[4];
    char service[4];
    EXPECT_EQ(split_host_port("abcd:1", host, sizeof host, service, sizeof service),
              Result::kFailed);
    EXPECT_EQ(split_host_port("abc:1234", host, sizeof host, service, sizeof service),
              Result::kFailed);
    EXPECT_EQ(split_host_port("abc:123", host, sizeof host, service, sizeof service), Result::kOk);
}

}  // namespace
