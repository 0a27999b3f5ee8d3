// The KISS sender and the POSIX serial port, in process, over a
// pseudo-terminal pair that the test holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/link.h"
#include "link/port.h"
#include "link/serial_rate.h"
#include "test_support.h"

namespace {

using test_support::hex;
using test_support::Pty;

const unsigned char kElement[13] = {0x0C, 0x10, 0x22, 0xE2, 0xCC, 0x0A, 0xCC,
                                    0xC7, 0x7D, 0x89, 0x0F, 0x42, 0x40};

// Opens Com1 on `device` at `baud`; returns open_serial_port's result.
int open_com1(const std::string &device, int baud, int *configure_failed) {
    setenv("POSBEAM_COM1", device.c_str(), 1);
    std::snprintf(serial_link.port_name, sizeof serial_link.port_name, "Com1");
    serial_link.baud_rate = baud;
    const int result = open_serial_port(configure_failed);
    unsetenv("POSBEAM_COM1");
    return result;
}

void encode(const std::string &header, const unsigned char *element) {
    char text[256];
    std::memcpy(text, header.data(), header.size());
    std::memcpy(text + header.size(), element, 13);
    text[header.size() + 13] = '\0';
    encode_ax25_frame(text);
}

class SerialPort : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pty.slave_path().empty());
        int configure_failed = 0;
        ASSERT_EQ(open_com1(pty.slave_path(), 9600, &configure_failed), 1) << serial_link.error;
    }
    void TearDown() override { close_serial_port(); }
    Pty pty;
};

TEST_F(SerialPort, SendsTheKnownByteSequences) {
    struct {
        const char *header;
        unsigned char element[13];
        const char *wire;
    } cases[] = {
        {"N0CALL>APZ001,WIDE2-1:",
         {0x0C, 0x10, 0x22, 0xE2, 0xCC, 0x0A, 0xCC, 0xC7, 0x7D, 0x89, 0x0F, 0x42, 0x40},
         "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 64 40 63 03 77 0C 10 22 E2 "
         "CC 0A CC C7 7D 89 0F 42 40 C0"},
        {"N0CALL>APZ001:",
         {0x0C, 0x10, 0x22, 0xE2, 0xCC, 0x0A, 0xCC, 0xC7, 0x7D, 0x89, 0x0F, 0x42, 0x40},
         "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 0C 10 22 E2 CC 0A CC C7 7D 89 0F "
         "42 40 C0"},
        {"N0CALL>APZ001:",
         {0x0C, 0x10, 0xDB, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x0F, 0x42, 0x40},
         "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 0C 10 DB DD 00 00 00 DB DC 00 00 "
         "00 0F 42 40 C0"},
        // 0xDC and 0xDD alone are data, not escapes.
        {"N0CALL>APZ001:",
         {0xDC, 0xDD, 0xDB, 0xDC, 0xC0, 0xDD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 DC DD DB DD DC DB DC DD 00 00 00 "
         "00 00 00 00 C0"},
    };
    for (const auto &c : cases) {
        encode(c.header, c.element);
        ASSERT_EQ(send_kiss_frame(), 1) << serial_link.error;
        EXPECT_EQ(hex(pty.read_all(100)), c.wire) << c.header;
    }
}

TEST_F(SerialPort, EveryByteValueArrivesUnchanged) {
    // An image of all 256 values after the command byte; the port must not
    // translate, drop or add anything (no ONLCR, no XON/XOFF, no ICRNL).
    frame_image.entries[0] = 0;
    for (int v = 0; v < 256; ++v) {
        frame_image.entries[1 + v] = v;
    }
    frame_image.length = 257;
    ASSERT_EQ(send_kiss_frame(), 1) << serial_link.error;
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
    encode("N0CALL>APZ001:", kElement);
    ASSERT_EQ(send_kiss_frame(), 1);
    ASSERT_EQ(send_kiss_frame(), 1);
    const std::string wire = pty.read_all(100);
    ASSERT_EQ(wire.size(), 64u);
    EXPECT_EQ(hex(wire.substr(31, 3)), "C0 C0 00");
}

TEST_F(SerialPort, IsRawEightNOneAtItsRateAndHeldExclusively) {
    const int fd = static_cast<int>(serial_link.handle);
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
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    SerialLink second{};
    std::snprintf(second.device, sizeof second.device, "%s", pty.slave_path().c_str());
    second.baud_rate = 9600;
    int configure_failed = 0;
    EXPECT_EQ(serial_open(&second, &configure_failed), 0);
    EXPECT_STREQ(second.error, "flock: port in use by another program");
}

TEST(SerialPortRates, EveryAcceptedRateIsSetAndReadBack) {
    for (int rate :
         {110, 300, 600, 1200, 2400, 4800, 7200, 9600, 14400, 19200, 38400, 57600, 115200}) {
        Pty pty;
        int configure_failed = 0;
        ASSERT_EQ(open_com1(pty.slave_path(), rate, &configure_failed), 1) << serial_link.error;
        EXPECT_EQ(read_line_rate(static_cast<int>(serial_link.handle)), rate);
        close_serial_port();
    }
}

TEST(SerialPortFailures, MissingDeviceAndNonTerminalAreReported) {
    int configure_failed = 0;
    EXPECT_EQ(open_com1("/nonexistent/tty", 9600, &configure_failed), 0);
    EXPECT_EQ(configure_failed, 0);
    EXPECT_STREQ(serial_link.error, "open: No such file or directory");
    EXPECT_STREQ(serial_link.device, "/nonexistent/tty");

    const test_support::TempFile plain("not a terminal");
    EXPECT_EQ(open_com1(plain.path(), 9600, &configure_failed), 0);
    EXPECT_EQ(configure_failed, 1);
    EXPECT_STREQ(serial_link.error, "ioctl TIOCEXCL: Inappropriate ioctl for device");
}

TEST(SerialPortFailures, WithoutAVariableTheSystemDeviceIsUsed) {
    unsetenv("POSBEAM_COM3");
    std::snprintf(serial_link.port_name, sizeof serial_link.port_name, "Com3");
    serial_link.baud_rate = 9600;
    int configure_failed = 0;
    if (open_serial_port(&configure_failed) == 1) {
        close_serial_port();
    }
    EXPECT_STREQ(serial_link.device, "/dev/ttyS2");
}

TEST(PortTimeouts, FollowTheLineRate) {
    EXPECT_EQ(byte_timeout_ms(9600), 60);  // 10 ms per byte plus 50 ms
    EXPECT_EQ(byte_timeout_ms(115200), 60);
    EXPECT_EQ(byte_timeout_ms(110), 141);  // 91 ms on the line plus 50 ms
    EXPECT_EQ(drain_timeout_ms(9600, 39), 2 * 41 + 2000);
}

}  // namespace
