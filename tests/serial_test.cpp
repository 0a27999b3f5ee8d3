// The KISS sender and the POSIX serial port, in process, over a
// pseudo-terminal pair that the test holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "fixtures.h"
#include "link/ax25.h"
#include "link/kiss.h"
#include "link/port.h"
#include "link/serial_rate.h"
#include "test_support.h"

namespace {

using fixtures::open_com1;
using test_support::hex;
using test_support::Pty;

// Encodes a frame with the given element, frames it for KISS and sends it.
Result send(Port *port, const char *source, const char *destination, const char *path,
            const std::uint8_t *element) {
    FrameImage image{};
    if (ax25_encode(source, destination, path, element, 13, &image) != Result::kOk) {
        return Result::kFailed;
    }
    const std::string kiss = fixtures::kiss_bytes(image);
    return port_send_frame(port, reinterpret_cast<const std::uint8_t *>(kiss.data()), kiss.size());
}

class SerialPort : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pty.slave_path().empty());
        ASSERT_EQ(open_com1(&port, pty.slave_path(), 9600), Result::kOk) << port.error;
    }
    void TearDown() override { port_close(&port); }
    Pty pty;
    Port port{};
};

TEST_F(SerialPort, PutsEachFrameOnTheWireAsItsKissBytes) {
    struct {
        const char *path;
        std::uint8_t element[13];
        std::string wire;
    } cases[] = {
        {"WIDE2-1",
         {0x0C, 0x10, 0x22, 0xE2, 0xCC, 0x0A, 0xCC, 0xC7, 0x7D, 0x89, 0x0F, 0x42, 0x40},
         fixtures::kPositionWireHex},
        {"",
         {0x0C, 0x10, 0x22, 0xE2, 0xCC, 0x0A, 0xCC, 0xC7, 0x7D, 0x89, 0x0F, 0x42, 0x40},
         fixtures::kPathlessWireHex},
        {"",
         {0x0C, 0x10, 0xDB, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x40},
         "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 0C 10 DB DD 00 00 00 DB DC 00 00 "
         "00 0F 42 40 C0"},
        // 0xDC and 0xDD alone are data, not escapes.
        {"",
         {0xDC, 0xDD, 0xDB, 0xDC, 0xC0, 0xDD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 DC DD DB DD DC DB DC DD 00 00 00 "
         "00 00 00 00 C0"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(send(&port, "N0CALL", "APZ001", c.path, c.element), Result::kOk) << port.error;
        EXPECT_EQ(hex(pty.read_all(100)), c.wire) << c.path;
    }
}

TEST_F(SerialPort, EveryByteValueArrivesUnchanged) {
    // An image of all 256 values after the command byte; the port must not
    // translate, drop or add anything (no ONLCR, no XON/XOFF, no ICRNL).
    FrameImage image{};
    for (int v = 0; v < 256; ++v) {
        image.bytes[1 + v] = static_cast<std::uint8_t>(v);
    }
    image.length = 257;
    const std::string kiss = fixtures::kiss_bytes(image);
    ASSERT_EQ(
        port_send_frame(&port, reinterpret_cast<const std::uint8_t *>(kiss.data()), kiss.size()),
        Result::kOk)
        << port.error;
    std::string expected = "\xC0";
    expected += '\0';
    for (int v = 0; v < 256; ++v) {
        if (v == 0xC0) {
            expected += "\xDB\xDC";
        } else if (v == 0xDB) {
            expected += "\xDB\xDD";
        } else {
            expected += static_cast<char>(v);
        }
    }
    expected += "\xC0";
    EXPECT_EQ(hex(pty.read_all(100)), hex(expected));
}

TEST_F(SerialPort, TwoFramesAreSeparatedByTwoFrameEnds) {
    ASSERT_EQ(send(&port, "N0CALL", "APZ001", "", fixtures::kPositionElement), Result::kOk);
    ASSERT_EQ(send(&port, "N0CALL", "APZ001", "", fixtures::kPositionElement), Result::kOk);
    const std::string wire = pty.read_all(100);
    ASSERT_EQ(wire.size(), 64u);
    EXPECT_EQ(hex(wire.substr(31, 3)), "C0 C0 00");
}

TEST_F(SerialPort, IsRawEightNOneAtItsRateAndHeldExclusively) {
    const int fd = static_cast<int>(port.handle);
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(read_line_rate(fd), 9600);
    // Non-blocking: a write takes what the driver has room for, and the
    // sender waits for the rest itself.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    // The lock turns away every other program that locks the device, root
    // included; a program that opens it without locking is not kept out,
    // so nothing is left behind that a crash could not release.
    Port second{};
    EXPECT_EQ(port_open_device(&second, pty.slave_path().c_str(), 9600), Result::kFailed);
    EXPECT_STREQ(second.error, "flock: port in use by another program");
    EXPECT_TRUE(second.may_heal);
    EXPECT_FALSE(second.is_open);
    const int plain = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(plain, 0);
    close(plain);
}

// Output held back (as a TNC's flow control would): the frame is given up,
// cut, and what of it was queued is dropped, so nothing of it goes out once
// the line moves again.
TEST_F(SerialPort, AStalledLineCutsTheFrameAndDropsItsRest) {
    const int fd = static_cast<int>(port.handle);
    ASSERT_EQ(tcflow(fd, TCOOFF), 0);
    const std::string frame = test_support::unhex(fixtures::kPositionWireHex);
    EXPECT_EQ(
        port_send_frame(&port, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size()),
        Result::kFailed);
    EXPECT_STREQ(port.error, "write: byte not taken within 60 ms; frame cut after 0 of 39 bytes");
    ASSERT_EQ(tcflow(fd, TCOON), 0);
    EXPECT_EQ(hex(pty.read_all(100)), "");
    // The line works again for the next frame.
    ASSERT_EQ(send(&port, "N0CALL", "APZ001", "WIDE2-1", fixtures::kPositionElement), Result::kOk);
    EXPECT_EQ(hex(pty.read_all(100)), fixtures::kPositionWireHex);
}

// A TNC that stops reading until the line is full: the frame that fails
// part-way is given up, and what the line still held of it and of the
// frames before is dropped (TCOFLUSH), so that none of it reaches the TNC
// later, in front of the next frame.
TEST_F(SerialPort, AFrameCutPartWayLeavesNothingQueued) {
    const std::string frame(1500, 'x');
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame.data());
    std::size_t sent = 0;
    bool cut_part_way = false;
    for (int i = 0; i < 1000 && !cut_part_way; ++i) {
        if (port_send_frame(&port, bytes, frame.size()) == Result::kOk) {
            sent += frame.size();
            continue;
        }
        const std::string error = port.error;
        ASSERT_EQ(error.rfind("write: byte not taken within 60 ms; frame cut after ", 0), 0u)
            << error;
        cut_part_way = error.find("frame cut after 0 of") == std::string::npos;
        sent += std::strtoul(error.c_str() + error.find("after ") + 6, nullptr, 10);
    }
    ASSERT_TRUE(cut_part_way) << "the line never filled in the middle of a frame";
    ASSERT_GT(sent, 4096u);
    // All but what the TNC's side had already taken in is gone.
    const std::string left = pty.read_all(100);
    EXPECT_LT(left.size(), 4096u) << sent << " bytes written";
}

// Where termios2 answers, every rate is set as a number; where it does not
// (under qemu-user, for one), the rates without a B-constant are refused.
TEST(SerialPortRates, EveryAcceptedRateIsSetAndReadBack) {
    for (int rate :
         {110, 300, 600, 1200, 2400, 4800, 7200, 9600, 14400, 19200, 38400, 57600, 115200}) {
        Pty pty;
        Port port{};
        setenv("POSBEAM_COM1", pty.slave_path().c_str(), 1);
        ASSERT_EQ(port_open(&port, 1, rate), Result::kOk) << port.error;
        unsetenv("POSBEAM_COM1");
        const int fd = static_cast<int>(port.handle);
        if (line_rate_is_a_number(fd) || (rate != 7200 && rate != 14400)) {
            ASSERT_EQ(port_configure(&port), Result::kOk) << rate << ": " << port.error;
            EXPECT_EQ(read_line_rate(fd), rate);
        } else {
            ASSERT_EQ(port_configure(&port), Result::kFailed) << rate;
            EXPECT_STREQ(port.error, "tcsetattr: rate not supported by this system");
        }
        port_close(&port);
    }
}

// The standard interface on its own, as a system without termios2 uses it.
TEST(SerialPortRates, WithoutTermios2TheStandardRatesAreSetAndTheOthersRefused) {
    for (int rate :
         {110, 300, 600, 1200, 2400, 4800, 7200, 9600, 14400, 19200, 38400, 57600, 115200}) {
        Pty pty;
        Port port{};
        ASSERT_EQ(open_com1(&port, pty.slave_path(), 9600), Result::kOk) << port.error;
        const int fd = static_cast<int>(port.handle);
        if (rate == 7200 || rate == 14400) {
            EXPECT_EQ(set_standard_line_rate(&port, fd, rate), Result::kFailed);
            EXPECT_STREQ(port.error, "tcsetattr: rate not supported by this system");
            EXPECT_EQ(read_line_rate(fd), 9600);  // left as it was
        } else {
            ASSERT_EQ(set_standard_line_rate(&port, fd, rate), Result::kOk) << port.error;
            EXPECT_EQ(read_standard_line_rate(fd), rate);
            EXPECT_EQ(read_line_rate(fd), rate);
        }
        port_close(&port);
    }
}

TEST(SerialPortFailures, MissingDeviceAndNonTerminalAreReported) {
    Port port{};
    setenv("POSBEAM_COM1", "/nonexistent/tty", 1);
    EXPECT_EQ(port_open(&port, 1, 9600), Result::kFailed);
    EXPECT_STREQ(port.error, "open: No such file or directory");
    EXPECT_TRUE(port.may_heal);  // an adapter not plugged in yet
    EXPECT_STREQ(port.device, "/nonexistent/tty");
    EXPECT_FALSE(port.is_open);

    // A file that is not a terminal opens, but cannot be configured.
    const test_support::TempFile plain("not a terminal");
    setenv("POSBEAM_COM1", plain.path().c_str(), 1);
    ASSERT_EQ(port_open(&port, 1, 9600), Result::kOk) << port.error;
    EXPECT_EQ(port_configure(&port), Result::kFailed);
    EXPECT_STREQ(port.error, "tcgetattr: Inappropriate ioctl for device");
    EXPECT_FALSE(port.may_heal);  // it will not become a terminal
    port_close(&port);
    unsetenv("POSBEAM_COM1");
}

TEST(SerialPortFailures, WithoutAVariableTheSystemDeviceIsUsed) {
    Port port{};
    unsetenv("POSBEAM_COM3");
    ASSERT_EQ(port_resolve_device(3, &port), Result::kOk);
    EXPECT_STREQ(port.device, "/dev/ttyS2");
    // Set but empty counts as not set.
    setenv("POSBEAM_COM3", "", 1);
    std::strcpy(port.device, "left over");
    ASSERT_EQ(port_resolve_device(3, &port), Result::kOk);
    EXPECT_STREQ(port.device, "/dev/ttyS2");
    setenv("POSBEAM_COM3", "/dev/ttyUSB7", 1);
    ASSERT_EQ(port_resolve_device(3, &port), Result::kOk);
    EXPECT_STREQ(port.device, "/dev/ttyUSB7");
    // A name longer than any device path is refused, not cut.
    setenv("POSBEAM_COM3", std::string(kDeviceCapacity, 'x').c_str(), 1);
    EXPECT_EQ(port_resolve_device(3, &port), Result::kFailed);
    EXPECT_STREQ(port.device, "POSBEAM_COM3");
    EXPECT_STREQ(port.error, "POSBEAM_COM3: device name too long");
    unsetenv("POSBEAM_COM3");
}

// RTS/CTS flow control when asked for; without it, the driver's setting
// stays (a pty starts without it).
TEST(SerialPortFlowControl, RtsCtsOnlyWhenAskedFor) {
    for (const bool hardware : {true, false}) {
        Pty pty;
        Port port{};
        setenv("POSBEAM_COM1", pty.slave_path().c_str(), 1);
        ASSERT_EQ(port_open(&port, 1, 9600), Result::kOk) << port.error;
        unsetenv("POSBEAM_COM1");
        port.hardware_flow_control = hardware;
        ASSERT_EQ(port_configure(&port), Result::kOk) << port.error;
        struct termios settings;
        ASSERT_EQ(tcgetattr(static_cast<int>(port.handle), &settings), 0);
        EXPECT_EQ((settings.c_cflag & CRTSCTS) != 0, hardware);
        port_close(&port);
    }
}

}  // namespace

// A program that reads the port (the monitor's --device) sees what the
// TNC sent through port_read, is woken through port_event_handle, and
// learns the end of the stream when the TNC's side goes away.
TEST_F(SerialPort, IsReadAndWatchedWithoutItsHandle) {
    const LoopHandle watched = port_event_handle(&port);
    ASSERT_NE(watched, kNoHandle);
    std::uint8_t bytes[64];
    std::size_t got = 99;
    ASSERT_EQ(port_read(&port, bytes, sizeof bytes, &got), Result::kOk) << port.error;
    EXPECT_EQ(got, 0u) << "nothing has come yet";
    EXPECT_FALSE(port.peer_closed);
    ASSERT_EQ(write(pty.master(), "\xC0\x00KISS\xC0", 7), 7);
    struct pollfd p = {static_cast<int>(watched), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the handle never became readable";
    std::string read_back;
    for (int tries = 0; tries < 100 && read_back.size() < 7; ++tries) {
        ASSERT_EQ(port_read(&port, bytes, sizeof bytes, &got), Result::kOk) << port.error;
        read_back.append(reinterpret_cast<const char *>(bytes), got);
        if (got == 0) {
            usleep(10000);
        }
    }
    EXPECT_EQ(hex(read_back), "C0 00 4B 49 53 53 C0");
    pty.close_master();
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the end never woke the watch";
    ASSERT_EQ(port_read(&port, bytes, sizeof bytes, &got), Result::kOk) << port.error;
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(port.peer_closed);
}

// A backend that does not read (one of the tests' fake TNCs, a TCP port
// used for sending) says so, and gives nothing to watch.
TEST(PortRead, ABackendThatDoesNotReadSaysSo) {
    const PortMethods sender_only = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, "send"};
    Port port{};
    port.methods = &sender_only;
    std::uint8_t bytes[8];
    std::size_t got = 5;
    EXPECT_EQ(port_read(&port, bytes, sizeof bytes, &got), Result::kFailed);
    EXPECT_EQ(got, 0u);
    EXPECT_STREQ(port.error, "read: this port is not read");
    EXPECT_EQ(port_event_handle(&port), kNoHandle);
}
