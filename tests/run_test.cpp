/*
 * Checks posbeam at three depths: the built program run as a child process, the read loop run
 * inside the test process, and single pieces handed straight to the framing function. The child
 * runs get a port that cannot be opened, so the message they end with tells how far argument
 * checking went. The in-process runs put a pseudo-terminal behind Com1 and compare both the
 * console text and the bytes that reach the port. The direct calls need no port: they compare the
 * frame image, its KISS form and the console's buffer, which has to be flushed before its text can
 * be read back from the capture file.
 */
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "fixtures.h"
#include "in_process.h"
#include "test_support.h"

namespace {

using test_support::RunOptions;

using fixtures::announced;
using fixtures::kBanner;
using fixtures::kUsage;
using test_support::Pty;
using test_support::RunResult;
using test_support::TempFile;

// Opening this has to fail with "No such file or directory", since port_missing() expects that
// reason word for word.
const std::string kMissingDevice = "/nonexistent/posbeam-tty";

// All four ports lead to the same missing device, so the Com number is the one part of this text
// that tells which port a run chose.
std::string port_missing(int port) {
    return "\nUnable to open serial port Com" + std::to_string(port) + " (" + kMissingDevice +
           ": open: No such file or directory).\n";
}

// Every port points at a device that does not exist: a run whose arguments
// are all accepted ends at opening the port, which shows which port it chose.
RunResult run_built(const std::vector<std::string> &args) {
    // Each of the four ports is redirected, so that a run whose arguments pass does not reach a
    // real serial device of the machine.
    RunOptions options;
    options.env = {"POSBEAM_COM1=" + kMissingDevice, "POSBEAM_COM2=" + kMissingDevice,
                   "POSBEAM_COM3=" + kMissingDevice, "POSBEAM_COM4=" + kMissingDevice};
    // Standard error is kept out of the output, which lets the cases compare the console text
    // exactly and the system's reasons separately.
    options.errors_apart = true;
    return test_support::run_with(POSBEAM_BIN, args, options);
}

// One command line and what it must give; the text expected on standard error is worked out in the
// test's loop from the arguments.
struct ArgumentCase {
    std::vector<std::string> args;  // "INPUT" stands for an existing input file
    std::string console;            // after the banner
    int status;
};

// Rows with several faults pin the order: a missing file with port 9 reports the file, and port 9
// with rate 56000 and pause 0 reports the port. A wrong number of arguments gives the usage text
// with status 0.
TEST(CommandLine, ChecksItsArgumentsInOrder) {
    // Empty is enough: the file has to open, but these runs end before a line of it would matter.
    const TempFile input("");
    const std::string port_text = "\nInvalid com port specified.\n";
    const std::string baud_text = "\nInvalid baud rate specified.\n";
    const std::string pause_text = "\nInvalid pause time specified.\n";
    // Port and pause are read as leading decimal numbers, so "4x" is port 4 and "2.9" passes,
    // while the rate must match as text, so "09600" is refused. The huge numbers guard against
    // wrapping: 4294967297, -4294967295 and 4294967296000001 would each become 1 in 32 bits and
    // pass as valid.
    const std::vector<ArgumentCase> cases = {
        {{}, kUsage, 0},
        {{"INPUT", "1", "9600"}, kUsage, 0},
        {{"INPUT", "1", "9600", "1", "extra"}, kUsage, 0},
        {{"/nonexistent/input.txt", "9", "9600", "1"},
         "\nUnable to open input file /nonexistent/input.txt.\n",
         1},
        {{"INPUT", "0", "9600", "1"}, port_text, 1},
        {{"INPUT", "5", "9600", "1"}, port_text, 1},
        {{"INPUT", "-1", "9600", "1"}, port_text, 1},
        {{"INPUT", "x", "9600", "1"}, port_text, 1},
        {{"INPUT", "", "9600", "1"}, port_text, 1},
        {{"INPUT", "4294967297", "9600", "1"}, port_text, 1},
        {{"INPUT", "-4294967295", "9600", "1"}, port_text, 1},
        {{"INPUT", "9", "56000", "0"}, port_text, 1},
        {{"INPUT", "1", "9600", "1"}, port_missing(1), 1},
        {{"INPUT", "4x", "9600", "1"}, port_missing(4), 1},
        {{"INPUT", " 2", "9600", "1"}, port_missing(2), 1},
        {{"INPUT", "\t+3", "9600", "1"}, port_missing(3), 1},
        {{"INPUT", "1", "09600", "1"}, baud_text, 1},
        {{"INPUT", "1", "+9600", "1"}, baud_text, 1},
        {{"INPUT", "1", "9600 ", "1"}, baud_text, 1},
        {{"INPUT", "1", "56000", "1"}, baud_text, 1},
        {{"INPUT", "1", "128000", "1"}, baud_text, 1},
        {{"INPUT", "1", "", "1"}, baud_text, 1},
        {{"INPUT", "1", "9600", "60"}, port_missing(1), 1},
        {{"INPUT", "1", "9600", "2.9"}, port_missing(1), 1},
        {{"INPUT", "1", "9600", "61"}, pause_text, 1},
        {{"INPUT", "1", "9600", "0"}, pause_text, 1},
        {{"INPUT", "1", "9600", "x"}, pause_text, 1},
        {{"INPUT", "1", "9600", "4294967297"}, pause_text, 1},
        {{"INPUT", "1", "9600", "4294967296000001"}, pause_text, 1},
    };
    // Taken by copy, because the loop writes the real path over "INPUT" and the table is const.
    for (ArgumentCase c : cases) {
        std::string shown;
        for (std::string &a : c.args) {
            if (a == "INPUT") {
                a = input.path();
            }
            // The brackets make an empty argument or a leading blank visible in a failure message.
            shown += "[" + a + "]";
        }
        const RunResult r = run_built(c.args);
        EXPECT_EQ(r.output, kBanner + c.console) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        // An input that cannot be opened, or a port past the four: the
        // system's reason, or how that port is reached, on standard error.
        std::string errors;
        // Tested before the port, as the program does: this row also has port 9 but must not get
        // the hint about --device.
        if (!c.args.empty() && c.args[0] == "/nonexistent/input.txt") {
            errors = "posbeam: /nonexistent/input.txt: No such file or directory\n";
        } else if (c.args.size() == 4 && (c.args[1] == "5" || c.args[1] == "9")) {
            // Device numbers start at 0 and ports at 1, so port 5 is shown as /dev/ttyS4 and port
            // 9 as /dev/ttyS8.
            errors = "posbeam: ports above 4 are reached with --device, e.g. --device /dev/ttyS" +
                     std::to_string(std::stoi(c.args[1]) - 1) + " with port 1\n";
        }
        EXPECT_EQ(r.errors, errors) << shown;
    }
}

// A rate counts as accepted when the run gets past it and fails at opening the port. Rates that
// must be refused are in the table of the test before.
TEST(CommandLine, AcceptsExactlyTheThirteenRates) {
    const TempFile input("");
    for (const char *rate : {"110", "300", "600", "1200", "2400", "4800", "7200", "9600", "14400",
                             "19200", "38400", "57600", "115200"}) {
        const RunResult r = run_built({input.path(), "1", rate, "1"});
        EXPECT_EQ(r.output, kBanner + port_missing(1)) << rate;
        EXPECT_EQ(r.status, 1) << rate;
        EXPECT_TRUE(is_supported_baud_rate(rate));
    }
}

// Leading white space and one sign are taken, then digits up to the first other character; no
// digits give 0. That is why "+-3" is 0: the second sign is not a digit. Values beyond int stop at
// its nearest limit instead of wrapping.
TEST(CommandLine, DecimalConversionSaturates) {
    EXPECT_EQ(parse_decimal("1abc"), 1);
    EXPECT_EQ(parse_decimal(" \t\n\v\f\r2"), 2);
    EXPECT_EQ(parse_decimal(""), 0);
    EXPECT_EQ(parse_decimal("-3"), -3);
    EXPECT_EQ(parse_decimal("+-3"), 0);
    EXPECT_EQ(parse_decimal("2147483647"), 2147483647);
    EXPECT_EQ(parse_decimal("2147483648"), 2147483647);
    EXPECT_EQ(parse_decimal("4294967297"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal.
    EXPECT_EQ(parse_decimal("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(parse_decimal("-99999999999999999999999"), -2147483647 - 1);
}

// ------------------------------------------------------- the read loop, in process

using InProcess = in_process::Outcome;

// posbeam on `input_path` in process, its Com1 `pty`, on the system's clock.
InProcess run_in_process(const std::string &input_path, const Pty &pty) {
    // Set before the run, which finds its port through it, and removed afterwards so that later
    // runs in this process do not inherit a closed terminal.
    setenv("POSBEAM_COM1", pty.slave_path().c_str(), 1);
    // With the real clock and a pause of 1, each line that gives a frame costs the test a second.
    InProcess result =
        in_process::run_in_process({input_path, "1", "9600", "1"}, system_clock(), nullptr);
    unsetenv("POSBEAM_COM1");
    return result;
}

// `pieces` lists what must be announced, in order; there is no field for sent bytes because none
// of these inputs may send any.
struct PieceCase {
    const char *name;
    std::string input;
    std::vector<std::string> pieces;
};

// A piece ends after a line feed or at 1024 characters, whichever comes first. So 1500 characters
// come out as 1024 and 476 plus the line feed, and a line of exactly 1024 leaves its line feed as
// a piece of its own.
TEST(ReadLoop, AnnouncesEveryPieceAndSendsNothingForNonPositions) {
    const std::string a1024(1024, 'A');
    // The zero byte case gives its length, 39, because a string built from the literal alone would
    // end at "abc".
    const std::vector<PieceCase> cases = {
        {"empty file", "", {}},
        {"1500 characters", std::string(1500, 'A') + "\n", {a1024, std::string(476, 'A') + "\n"}},
        {"exactly 1024 and a line feed", a1024 + "\n", {a1024, "\n"}},
        {"empty lines", "\n\r\n\n", {"\n", "\r\n", "\n"}},
        {"last line without line feed",
         "N0CALL>APZ001:>status\nN0CALL>APZ001:>again",
         {"N0CALL>APZ001:>status\n", "N0CALL>APZ001:>again"}},
        {"status, message, object and refused headers",
         "N0CALL>APZ001,WIDE2-1:>Monitoring\n"
         "N0CALL>APZ001::N0CALL-1 :hello{1\n"
         ";OBJ>APZ001:;LEADER   *092345z4903.50N/07201.75W>\n"
         "N0CALL1>APZ001:!4903.50N/07201.75W-\n"
         "N0CALL>APZ001,WIDE1*-1:!4903.50N/07201.75W-\n"
         "N0CALL>APRS-123:!4903.50N/07201.75W-\n"
         "SRC>DEST:}N0CALL*>APZ001:!4903.50N/07201.75W-\n",
         {"N0CALL>APZ001,WIDE2-1:>Monitoring\n", "N0CALL>APZ001::N0CALL-1 :hello{1\n",
          ";OBJ>APZ001:;LEADER   *092345z4903.50N/07201.75W>\n",
          "N0CALL1>APZ001:!4903.50N/07201.75W-\n", "N0CALL>APZ001,WIDE1*-1:!4903.50N/07201.75W-\n",
          "N0CALL>APRS-123:!4903.50N/07201.75W-\n",
          "SRC>DEST:}N0CALL*>APZ001:!4903.50N/07201.75W-\n"}},
        // The tail of an over-long line is never taken for a packet.
        {"position report in the tail of a long line",
         a1024 + "N0CALL>APZ001:!4903.50N/07201.75W-\n",
         {a1024, "N0CALL>APZ001:!4903.50N/07201.75W-\n"}},
        // A zero byte ends what is shown and split of a piece.
        {"zero byte", std::string("abc\0N0CALL>APZ001:!4903.50N/07201.75W-\n", 39), {"abc"}},
    };
    for (const PieceCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile input(c.input);
        Pty pty;
        const InProcess r = run_in_process(input.path(), pty);
        std::string expected = kBanner;
        for (const std::string &piece : c.pieces) {
            expected += announced(piece);
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, expected);
        EXPECT_EQ(pty.read_all(50), "");
    }
}

// The input is read in large blocks: pieces that straddle a block's end,
// over-long lines and zero bytes anywhere must come out as a line-by-line
// reader would give them. No byte used here starts a report that gives an
// element, so nothing is sent.
TEST(ReadLoop, PiecesAcrossReadBlocksMatchALineByLineReader) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(1222);
    // There is no line feed here, and the index below leaves out the array's closing zero, so both
    // bytes appear only where the loop puts them.
    const char kAlphabet[] = "N0CALL>APZ,WIDE:\r xyz";
    std::string input;
    while (input.size() < 300 * 1024) {
        // About one line in eight may reach 2100 characters, enough to be cut twice at 1024; the
        // others stay within 90.
        std::uniform_int_distribution<std::size_t> length_of(0, random() % 8 == 0 ? 2100 : 90);
        std::string line(length_of(random), 'x');
        for (char &c : line) {
            c = kAlphabet[random() % (sizeof kAlphabet - 1)];
        }
        // About one non-empty line in five gets a zero byte at a random place, which may fall in
        // any piece of an over-long line.
        if (random() % 5 == 0 && !line.empty()) {
            line[random() % line.size()] = '\0';
        }
        input += line;
        input += '\n';
    }
    // Makes the input end in the middle of a line, so the last piece is closed by the end of the
    // file.
    input += "a last line without a line feed";

    // Pieces end after a line feed or at 1024 characters; what is shown of
    // one stops at its first zero byte.
    std::string expected = kBanner;
    for (std::size_t at = 0; at < input.size();) {
        // The length counts the line feed, or runs to the end of the input when none is left. A
        // line of 1500 characters gives 1501, cut to 1024, and the next round finds the remaining
        // 477.
        std::size_t length = input.find('\n', at);
        length = length == std::string::npos ? input.size() - at : length + 1 - at;
        length = std::min<std::size_t>(length, 1024);
        const std::string piece = input.substr(at, length);
        // Without a zero byte find() gives npos and substr() keeps the whole piece. The step below
        // still uses the full length, so what follows a zero byte is skipped and not announced as
        // another piece.
        expected += announced(piece.substr(0, piece.find('\0')));
        at += length;
    }
    const TempFile file(input);
    Pty pty;
    const InProcess r = run_in_process(file.path(), pty);
    EXPECT_EQ(r.status, 0);
    // Compared as a bool so that a failure does not print two texts of several hundred kilobytes.
    EXPECT_TRUE(r.console == expected) << "console text differs from the line-by-line reading";
    EXPECT_EQ(pty.read_all(50), "");
}

TEST(ReadLoop, AReadErrorIsReportedAndNotTakenForTheEnd) {
    const test_support::TempDir folder;
    Pty pty;
    const InProcess r = run_in_process(folder.path(), pty);  // opens, but reading a folder fails
    // The text says "read", not "open", and the status is 1, where an empty file would give the
    // banner alone and status 0.
    EXPECT_EQ(r.console, kBanner + "\nUnable to read input file " + folder.path() + ".\n");
    EXPECT_EQ(r.status, 1);
}

// Three kinds of line in one run: a report sent under its own header, a status that is only
// announced, and a relayed report whose inner header is the one used.
TEST(ReadLoop, PositionLinesShowTheirElementAndTheCarriedHeader) {
    const TempFile input(
        "N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-\n"
        "N0CALL>APZ001,WIDE2-1:>Monitoring\n"
        "OUTER>APRS:}SRC>DEST,HOP*:!0000.00S/00000.00W-\r\n");
    Pty pty;
    const InProcess r = run_in_process(input.path(), pty);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, kBanner + announced(fixtures::kPositionLine + "\n") +
                             fixtures::kPositionElementShown +
                             announced("N0CALL>APZ001,WIDE2-1:>Monitoring\n") +
                             announced("OUTER>APRS:}SRC>DEST,HOP*:!0000.00S/00000.00W-\r\n") +
                             "Velmora element:\nc 10 0 0 0 0 0 0 0 0 f 42 40 \n\n");
    // The relayed frame carries SRC>DEST,HOP* and eight zero coordinate bytes.
    const std::string wire = pty.read_all();
    // AX.25 stores address characters shifted left by one bit, so the D of DEST, 44, is sent as
    // 88. The E1 closing HOP is 60 with the high bit set for the "*" and the low bit set for the
    // last address.
    const std::string relayed =
        "C0 00 88 8A A6 A8 40 40 E0 A6 A4 86 40 40 40 60 90 9E A0 40 40 40 E1 03 77 "
        "0C 10 00 00 00 00 00 00 00 00 0F 42 40 C0";
    // Searched for, not compared whole, because the first line's frame is on the wire before it.
    EXPECT_NE(test_support::hex(wire).find(relayed), std::string::npos) << test_support::hex(wire);
}

// The frame of a piece carries its header and the element, taken by count:
// eight zero coordinate bytes included.
TEST(FrameFromPiece, CarriesTheHeaderAndTheElementByCount) {
    // Zero coordinates fill the middle of the element with zero bytes, where code that treated it
    // as a C string would stop short.
    const std::string piece = "N0CALL>APZ001:!0000.00S/00000.00W-\r\n";
    std::FILE *capture = std::tmpfile();
    const auto console = std::make_unique<Console>();
    console_open(console.get(), fileno(capture));
    FrameImage image{};
    KissFrame kiss{};
    ASSERT_EQ(frame_piece_showing_element(Piece{piece.data(), piece.size(), false}, FrameSettings{},
                                          console.get(), &image, &kiss, nullptr),
              Result::kOk);
    // 17 bytes up to the element and 13 of element make the 30 that the length check further down
    // relies on.
    EXPECT_EQ(fixtures::image_hex(image),
              "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 "
              "0C 10 00 00 00 00 00 00 00 00 0F 42 40");
    // No byte of this image is C0 or DB, so KISS escapes nothing and the frame is the image
    // between two C0 bytes.
    EXPECT_EQ(
        test_support::hex(std::string(reinterpret_cast<const char *>(kiss.bytes), kiss.length)),
        "C0 " + fixtures::image_hex(image) + " C0");
    // The element's text is still in the console's buffer; without this the file would have
    // nothing to read back.
    console_flush(console.get());
    std::rewind(capture);
    // Zero-filled and read one byte short of its size, so the string comparison finds an end.
    char shown[128] = {0};
    EXPECT_EQ(std::fread(shown, 1, sizeof shown - 1, capture), 48u);
    EXPECT_STREQ(shown, "Velmora element:\nc 10 0 0 0 0 0 0 0 0 f 42 40 \n\n");

    // Pieces that give no frame show nothing and leave the image as it was.
    for (const std::string other :
         {"N0CALL>APZ001:>status\n", "N0CALL1>APZ001:!0000.00S/00000.00W-\n", "no header\n"}) {
        // A status, a callsign of seven characters where AX.25 has room for six, and a line with
        // no header at all.
        EXPECT_EQ(
            frame_piece_showing_element(Piece{other.data(), other.size(), false}, FrameSettings{},
                                        console.get(), &image, &kiss, nullptr),
            Result::kFailed)
            << other;
        // The flush above emptied the buffer, so anything other than 0 would be text shown for a
        // refused piece.
        EXPECT_EQ(console->used, 0u) << other;
        EXPECT_EQ(image.length, 30u);
    }
    std::fclose(capture);
}

// The header that goes on the air is judged: the line's own, or the carried
// line's for a relayed report. At most 8 digipeaters, SSIDs 0 to 15.
TEST(FrameFromPiece, OnlyHeadersAX25CanCarryGoOnTheAir) {
    // Nine digipeaters are refused in a header that would be sent, but allowed in an outer header,
    // which is dropped when the carried line is framed. SSID 15 passes in each address; values
    // above it are refused in source, destination and path alike.
    const std::string report = ":!4903.50N/07201.75W-\n";
    const struct {
        std::string piece;
        bool framed;
    } cases[] = {
        {"N0CALL>APZ001,A,B,C,D,E,F,G,H" + report, true},
        {"N0CALL>APZ001,A,B,C,D,E,F,G,H,I" + report, false},
        {"OUTER>APRS:}N0CALL>APZ001,A,B,C,D,E,F,G,H" + report, true},
        {"OUTER>APRS:}N0CALL>APZ001,A,B,C,D,E,F,G,H,I" + report, false},
        {"OUTER>APRS,A,B,C,D,E,F,G,H,I:}N0CALL>APZ001,WIDE2-1" + report, true},
        {"N0CALL-15>APZ001-15,WIDE2-15" + report, true},
        {"N0CALL-16>APZ001" + report, false},
        {"N0CALL>APZ001-99" + report, false},
        {"OUTER>APRS:}N0CALL>APZ001,WIDE2-16" + report, false},
    };
    std::FILE *capture = std::tmpfile();
    const auto console = std::make_unique<Console>();
    console_open(console.get(), fileno(capture));
    for (const auto &c : cases) {
        // Zeroed anew for each case, which is why a refused piece is expected to leave length 0.
        FrameImage image{};
        KissFrame kiss{};
        // Taken before the call, since text from earlier cases may still be in the buffer; growth
        // is what shows that an element was written.
        const std::size_t shown = console->used;
        EXPECT_EQ(
            frame_piece_showing_element(Piece{c.piece.data(), c.piece.size(), false},
                                        FrameSettings{}, console.get(), &image, &kiss, nullptr),
            c.framed ? Result::kOk : Result::kFailed)
            << c.piece;
        // A refused line shows nothing past its announcement.
        EXPECT_EQ(console->used > shown, c.framed) << c.piece;
        // 30 bytes without digipeaters, plus 7 for each. "H:" is found only in the rows with
        // eight, A to H, giving 86; the other framed rows have one and give 37.
        EXPECT_EQ(image.length,
                  c.framed ? 30u + 7 * (c.piece.find("H:") != std::string::npos ? 8 : 1) : 0u)
            << c.piece;
    }
    std::fclose(capture);
}

}  // namespace
