// A serial write that keeps moving is not timed out. Built for this
// machine's own tests only, not the cross-builds': under qemu-user the
// pty's timing is the emulator's, and a test of time-outs proves nothing
// there.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "fixtures.h"
#include "link/port.h"
#include "test_support.h"

namespace {

using fixtures::open_com1;
using test_support::Pty;

// A TNC that takes the frame slowly: a few KiB at a time, each long before
// the byte time-out runs out, while the frame is many times what the pty
// holds. The time-out counts from the last byte taken, so the write goes
// on as long as bytes keep being taken, however long the whole frame
// takes. At 110 baud, whose time-out (141 ms) leaves a loaded machine the
// most room between the reads; a pty sends at no rate of its own.
TEST(SerialPortProgress, AWriteThatKeepsMovingIsNotTimedOut) {
    Pty pty;
    Port port{};
    ASSERT_EQ(open_com1(&port, pty.slave_path(), 110), Result::kOk) << port.error;
    const int timeout = byte_timeout_ms(110);
    const int between_reads_ms = timeout / 4;
    // At most this much a round: a reader that emptied the pty each time
    // would keep pace with the writer, and the frame would go in one
    // stretch; a few bytes would give no room at all, as a pty takes more
    // only once its reader has emptied most of what it holds.
    const std::size_t per_read = 8192;
    std::string frame(192 * 1024, '\0');
    std::mt19937 random(35);
    for (char &c : frame) {
        c = static_cast<char>(random());
    }
    std::atomic<bool> written{false};
    std::string received;
    std::thread tnc([&] {
        while (!written) {
            poll(nullptr, 0, between_reads_ms);
            std::size_t took = 0;
            char chunk[4096];
            struct pollfd p = {pty.master(), POLLIN, 0};
            while (took < per_read && poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
                const std::size_t want = std::min(per_read - took, sizeof chunk);
                const ssize_t n = read(pty.master(), chunk, want);
                if (n <= 0) {
                    break;
                }
                received.append(chunk, static_cast<std::size_t>(n));
                took += static_cast<std::size_t>(n);
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const Result sent =
        port_send_frame(&port, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size());
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    written = true;
    tnc.join();
    ASSERT_EQ(sent, Result::kOk) << port.error;
    // Only a frame that took several time-outs in all tells a time-out
    // counted from the last byte from one counted from the first.
    EXPECT_GT(took_ms, 2 * timeout) << "the pty took the frame too quickly";
    received += pty.read_bytes(frame.size() - received.size(), 5000);
    ASSERT_EQ(received.size(), frame.size());
    EXPECT_TRUE(received == frame) << "the bytes arrived changed or out of order";
    port_close(&port);
}

}  // namespace
