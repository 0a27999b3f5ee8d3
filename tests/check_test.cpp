// What --explain, --check and --check-first make of a list, in whole runs
// with the fake TNC (in_process.h): each line's verdict, the status, a run
// that never opens the port for an unfit list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "in_process.h"
#include "test_support.h"

namespace {

using fixtures::announced;
using fixtures::FakeTnc;
using fixtures::kPositionElementShown;
using fixtures::kPositionLine;
using in_process::kFeedLine;
using in_process::kStatusLine;
using in_process::Outcome;
using in_process::run_with_fakes;
using in_process::Waits;

// Apart from its lower-case source callsign this is a sound position report, so the callsign alone
// decides its verdict. --explain words it as passed over, --check as malformed.
const std::string kLowerCaseLine = "n0call>APZ001:!4903.50N/07201.75W-";

// The same four lines run twice, with and without --explain, and only the console may differ.
// Status, pauses and bytes on the wire are held to the same values in both runs.
TEST(Explain, ALineThatGivesNoFrameSaysWhyAndNothingElseChanges) {
    const std::string lines =
        kStatusLine + "\n" + kPositionLine + "\n" + kLowerCaseLine + "\n" + kFeedLine + "\n";
    // Without the option a line that gives no frame is still announced, with nothing after it.
    // Only the position line is followed by its element.
    const std::string plain = fixtures::kBanner + announced(kStatusLine + "\n") +
                              announced(kPositionLine + "\n") + kPositionElementShown +
                              announced(kLowerCaseLine + "\n") + announced(kFeedLine + "\n");
    // Each reason comes straight after the announcement of its own line, so comparing the whole
    // console also fixes the order.
    const std::string explained =
        fixtures::kBanner + announced(kStatusLine + "\n") +
        "Passed over: not a position report (status).\n" + announced(kPositionLine + "\n") +
        kPositionElementShown + announced(kLowerCaseLine + "\n") +
        "Passed over: callsign character 'n' is not A-Z or 0-9.\n" + announced(kFeedLine + "\n") +
        "Passed over: internet path entry TCPIP (use --path).\n";
    for (const bool explain : {false, true}) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = {"INPUT", "1", "9600", "1"};
        if (explain) {
            words.insert(words.begin(), "--explain");
        }
        const Outcome r = run_with_fakes(words, lines, &waits, &fake);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, explain ? explained : plain);
        // The pause follows a frame, not a line: four lines with one frame among them give a
        // single wait of 1 s.
        EXPECT_EQ(waits.ms, std::vector<int>{1000});
        EXPECT_EQ(test_support::hex(fake.written), fixtures::kPositionWireHex);
    }
}

// One list brings together a frame, a blank line, a comment, lines that are not sent, a malformed
// line, an overlong line and a wrapped report. The whole console is compared, so the order, the
// numbering and the closing count are all fixed.
TEST(Check, SaysEachLinesVerdictAndSendsNothing) {
    // 15 characters of header and data type plus 1100 make 1115, over the 1024 limit, so the line
    // is judged in two pieces. Both carry number 7, which is why the count says 9 lines for a list
    // of 8.
    const std::string long_line = "N0CALL>APZ001:>" + std::string(1100, 'x');
    // The last line wraps another station's report after the }, and it is the inner header and
    // position that are judged, so the TCPIP* outside does not rule it out. It also has no newline
    // at its end and must still be counted.
    const std::string lines = kPositionLine + "\n\n# the club's beacons\n" + kStatusLine + "\n" +
                              kFeedLine + "\n" + kLowerCaseLine + "\n" + long_line + "\n" +
                              "IGATE>APRS,TCPIP*:}G4ABC-5>APZ001,RELAY,WIDE2*:!5130.00N/00007.50W#";
    Waits waits;
    FakeTnc fake;
    std::string path;
    // The capture path lies in a folder that does not exist, so an attempt to open it would fail.
    // The run must get through all its verdicts without a word about it.
    const Outcome r = run_with_fakes(
        {"--check", "--repeat", "--pcap", "/nonexistent/x.pcap", "INPUT", "1", "9600", "5"}, lines,
        &waits, &fake, &path);
    // path is filled in by the run, so this prefix can only be built after it.
    const std::string at = path + ":";
    EXPECT_EQ(r.console,
              fixtures::kBanner +                                                          //
                  at + "1: frame: N0CALL>APZ001,WIDE2-1 at 49.058333 -72.029167\n" +       //
                  at + "2: not sent: blank line\n" +                                       //
                  at + "3: not sent: comment\n" +                                          //
                  at + "4: not sent: not a position report (status)\n" +                   //
                  at + "5: not sent: internet path entry TCPIP (use --path)\n" +           //
                  at + "6: malformed: callsign character 'n' is not A-Z or 0-9\n" +        //
                  at + "7: not sent: information longer than 256 characters\n" +           //
                  at + "7: not sent: part of a line longer than 1024 characters\n" +       //
                  at + "8: frame: G4ABC-5>APZ001,RELAY,WIDE2* at 51.500000 -0.125000\n" +  //
                  "Checked 9 lines: 2 frames, 6 not sent, 1 malformed.\n");
    // One malformed line is enough for 3, even though two others give frames.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(fake.opens, 0);  // no port, no pause, no capture
    EXPECT_TRUE(waits.ms.empty());
}

// A list is fit when at least one line gives a frame and none is malformed. Lines that are merely
// not sent do not count against it, but a list of nothing else, or an empty one, gets 3 and an
// extra line saying so.
TEST(Check, StatusSaysWhetherTheListIsFitToSend) {
    const struct {
        std::vector<std::string> options;
        // The list's whole text; an empty string stands for an empty file.
        std::string lines;
        int status;
        std::string tail;  // the end of the console
    } cases[] = {
        {{},
         kPositionLine + "\n" + kStatusLine + "\n",
         0,
         "Checked 2 lines: 1 frame, 1 not sent, 0 malformed.\n"},
        {{},
         kStatusLine + "\n\n",
         3,
         "Checked 2 lines: 0 frames, 2 not sent, 0 malformed.\nINPUT: no line gives a frame\n"},
        {{},
         "",
         3,
         "Checked 0 lines: 0 frames, 0 not sent, 0 malformed.\nINPUT: no line gives a frame\n"},
        {{},
         kPositionLine + "\n" + "N0CALL>APZ001:!4975.00N/07201.75W-\n",
         3,
         ":2: malformed: latitude minutes 75 are not below 60\n"
         "Checked 2 lines: 1 frame, 0 not sent, 1 malformed.\n"},
        // The header options: what would be sent, and judged as sent.
        {{"--source", "N0OPR-7", "--path", "WIDE1-1"},
         kFeedLine + "\n",
         0,
         ":1: frame: N0OPR-7>APDR16,WIDE1-1 at 49.500000 -72.750004\n"
         "Checked 1 line: 1 frame, 0 not sent, 0 malformed.\n"},
        {{"--path="},
         kPositionLine + "\n",
         0,
         ":1: frame: N0CALL>APZ001 at 49.058333 -72.029167\n"
         "Checked 1 line: 1 frame, 0 not sent, 0 malformed.\n"},
    };
    // With the port, rate and pause, or the list alone.
    for (const auto &c : cases) {
        for (const bool alone : {false, true}) {
            Waits waits;
            FakeTnc fake;
            std::string path;
            std::vector<std::string> words = c.options;
            words.insert(words.begin(), "--check");
            // The list goes in after the case's options, so that --check and the options come
            // before the positional arguments.
            words.insert(words.end(), {"INPUT"});
            if (!alone) {
                // Even with a port named, the run must not open it, which the count of opens below
                // checks.
                words.insert(words.end(), {"1", "9600", "1"});
            }
            const Outcome r = run_with_fakes(words, c.lines, &waits, &fake, &path);
            std::string tail = c.tail;
            const std::size_t input = tail.find("INPUT");
            // A tail without the word stays as it is; calling replace with npos would throw.
            if (input != std::string::npos) {
                tail.replace(input, 5, path);
            }
            EXPECT_EQ(r.status, c.status) << c.lines;
            // This has to stop the case before the subtraction below: with a console shorter than
            // the tail the unsigned difference would wrap round and substr would throw.
            ASSERT_GE(r.console.size(), tail.size()) << r.console;
            EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail) << r.console;
            EXPECT_EQ(fake.opens, 0);
        }
    }
}

// A position report over 256 characters is malformed whatever its kind:
// the list meant it as a frame, so --check fails the list.
TEST(Check, AnOverlongPositionReportOfEveryKindIsMalformed) {
    // The shortest report here has 20 characters before the tail, so 240 more make 260, just over
    // 256. Even the longest line, 14 characters of header and 267 of information, stays below 1024
    // and is judged in one piece.
    const std::string tail(240, 'x');
    const std::string lines = kPositionLine + "\n" +                                       //
                              "N0CALL>APZ001:!4903.50N/07201.75W-" + tail + "\n" +         //
                              "N0CALL>APZ001:=4903.50N/07201.75W-" + tail + "\n" +         //
                              "N0CALL>APZ001:/092345z4903.50N/07201.75W-" + tail + "\n" +  //
                              "N0CALL>APZ001:@092345z4903.50N/07201.75W-" + tail + "\n";
    Waits waits;
    FakeTnc fake;
    std::string path;
    const Outcome r = run_with_fakes({"--check", "INPUT"}, lines, &waits, &fake, &path);
    // The first line is a good frame, so the 3 below comes from the malformed lines and not from a
    // list without frames.
    std::string expected =
        fixtures::kBanner + path + ":1: frame: N0CALL>APZ001,WIDE2-1 at 49.058333 -72.029167\n";
    for (const char *line : {"2", "3", "4", "5"}) {
        expected += path + ":" + line + ": malformed: information longer than 256 characters\n";
    }
    EXPECT_EQ(r.console, expected + "Checked 5 lines: 1 frame, 0 not sent, 4 malformed.\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(fake.opens, 0);
}

// A wrong number of arguments: without options the usage, status 0, as
// posbeam always had it; with options an error that says what the way of
// running takes, the usage, status 1.
TEST(Check, AWrongArgumentCountWithOptionsIsAnError) {
    const std::string run_takes =
        "\nInvalid arguments: a run takes input_file com_port baud_rate pause_time.\n";
    const std::string check_takes =
        "\nInvalid arguments: --check takes input_file [com_port baud_rate pause_time].\n";
    // A bare -- counts as an option too: the same three words give status 0 on their own and
    // status 1 after it.
    const struct {
        std::vector<std::string> words;
        int status;
        std::string said;  // after the banner, before the usage
    } cases[] = {
        {{"INPUT", "1", "9600"}, 0, ""},
        {{"INPUT"}, 0, ""},
        {{"--check"}, 1, check_takes},
        {{"--check", "INPUT", "1"}, 1, check_takes},
        {{"--check", "INPUT", "1", "9600"}, 1, check_takes},
        {{"--check", "INPUT", "1", "9600", "1", "extra"}, 1, check_takes},
        {{"--explain", "INPUT"}, 1, run_takes},
        {{"--", "INPUT", "1", "9600"}, 1, run_takes},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        const Outcome r = run_with_fakes(c.words, kPositionLine + "\n", &waits, &fake);
        std::string shown;
        for (const std::string &w : c.words) {
            // The words in brackets name the failing case in the messages below, since the cases
            // otherwise look alike.
            shown += "[" + w + "]";
        }
        EXPECT_EQ(r.status, c.status) << shown;
        const std::size_t banner = r.console.find("Velmora KISS frame generator");
        ASSERT_NE(banner, std::string::npos) << shown;
        // The newline before Usage belongs to the search text, so it is not counted as part of
        // what was said.
        const std::size_t usage = r.console.find("\nUsage: posbeam ");
        ASSERT_NE(usage, std::string::npos) << shown << r.console;
        const std::size_t after_banner =
            banner + std::strlen("Velmora KISS frame generator version 0.1.0\n\n");
        // What lies between the banner and the usage must be exactly the error, or nothing at all
        // when no option was given.
        EXPECT_EQ(r.console.substr(after_banner, usage - after_banner), c.said) << shown;
        EXPECT_EQ(fake.opens, 0) << shown;
    }
}

// --check never opens the port, yet a port or pause out of range is still refused before any
// verdict. These failures give 1, which keeps them apart from the 3 of an unfit list.
TEST(Check, TheArgumentsAreCheckedAndAReadErrorIsAFailure) {
    Waits waits;
    FakeTnc fake;
    Outcome r =
        run_with_fakes({"--check", "INPUT", "5", "9600", "1"}, kPositionLine, &waits, &fake);
    EXPECT_EQ(r.console, fixtures::kBanner + "\nInvalid com port specified.\n");
    EXPECT_EQ(r.status, 1);
    r = run_with_fakes({"--check", "INPUT", "1", "9600", "61"}, kPositionLine, &waits, &fake);
    EXPECT_EQ(r.console, fixtures::kBanner + "\nInvalid pause time specified.\n");
    EXPECT_EQ(r.status, 1);

    // A folder can be opened for reading but not read, so it reaches the read error; the path that
    // does not exist further down reaches the open error instead.
    const test_support::TempDir folder;
    r = run_with_fakes({"--check", folder.path(), "1", "9600", "1"}, "", &waits, &fake);
    EXPECT_EQ(r.console,
              fixtures::kBanner + "\nUnable to read input file " + folder.path() + ".\n");
    EXPECT_EQ(r.status, 1);
    // The list alone: a file that cannot be read or opened is a failure.
    r = run_with_fakes({"--check", folder.path()}, "", &waits, &fake);
    EXPECT_EQ(r.console,
              fixtures::kBanner + "\nUnable to read input file " + folder.path() + ".\n");
    EXPECT_EQ(r.status, 1);
    r = run_with_fakes({"--check", "/nonexistent/list.txt"}, "", &waits, &fake);
    EXPECT_EQ(r.console,
              fixtures::kBanner + "\nUnable to open input file /nonexistent/list.txt.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake.opens, 0);
}

// --check-first: a list --check fails ends the run with 3 before the port
// opens, saying its malformed lines and the count; a fit one is sent as
// without the option, from its first line.
TEST(CheckFirst, AnUnfitListEndsTheRunBeforeThePortOpens) {
    // The minutes, 75, are the only thing wrong: they must be below 60.
    const std::string malformed = "N0CALL>APZ001:!4975.00N/07201.75W-";
    const struct {
        std::string lines;
        std::string said;  // after the banner; INPUT the list's path
    } cases[] = {
        {kPositionLine + "\n" + kStatusLine + "\n" + malformed + "\n",
         "INPUT:3: malformed: latitude minutes 75 are not below 60\n"
         "Checked 3 lines: 1 frame, 1 not sent, 1 malformed.\n"},
        {kStatusLine + "\n",
         "Checked 1 line: 0 frames, 1 not sent, 0 malformed.\nINPUT: no line gives a frame\n"},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::string path;
        // With --cycle the run would otherwise wait for its first pass. The empty list of waits
        // below shows that the check comes before that wait too.
        const Outcome r =
            run_with_fakes({"--check-first", "--cycle", "600", "INPUT", "1", "9600", "1"}, c.lines,
                           &waits, &fake, &path);
        std::string said = c.said;
        // Each turn searches again from the start, and the loop ends when no INPUT is left.
        for (std::size_t at; (at = said.find("INPUT")) != std::string::npos;) {
            said.replace(at, 5, path);
        }
        EXPECT_EQ(r.status, 3) << c.lines;
        // Unlike --check, the status line in the first case is counted but gets no line of its
        // own, and neither does the frame.
        EXPECT_EQ(r.console, fixtures::kBanner + said);
        EXPECT_EQ(fake.opens, 0);
        EXPECT_TRUE(waits.ms.empty());
    }
}

// The status line comes first so that a run that went on from where the check stopped reading, or
// skipped a line, would show in the console as well as on the wire.
TEST(CheckFirst, AFitListIsSentAsWithoutTheOption) {
    const std::string lines = kStatusLine + "\n" + kPositionLine + "\n";
    // Indexed by the bool of the loop: 0 is the run without the option, 1 the run with it.
    Outcome runs[2];
    std::string wires[2];
    for (const bool first : {false, true}) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = {"INPUT", "1", "9600", "1"};
        if (first) {
            words.insert(words.begin(), "--check-first");
        }
        runs[first] = run_with_fakes(words, lines, &waits, &fake);
        wires[first] = test_support::hex(fake.written);
        EXPECT_EQ(fake.opens, 1);
    }
    EXPECT_EQ(runs[1].status, 0) << runs[1].console;
    // Equal consoles also mean that a check that passes prints nothing, not even its count.
    EXPECT_EQ(runs[1].console, runs[0].console);
    EXPECT_EQ(wires[1], wires[0]);
    // Comparing the two runs alone would also pass if neither had sent anything, so the bytes are
    // held to the known frame as well.
    EXPECT_EQ(wires[1], fixtures::kPositionWireHex);
}

}  // namespace
