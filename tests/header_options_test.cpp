// --source, --destination, --path and --require-source in whole runs with
// the fake TNC (in_process.h): the header every frame goes out with, and
// the values refused before anything opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "in_process.h"
#include "test_support.h"

namespace {

using fixtures::FakeTnc;
using fixtures::kPositionLine;
using in_process::kFeedLine;
using in_process::Outcome;
using in_process::run_with_fakes;
using in_process::Waits;

TEST(HeaderOptions, EveryFrameGoesOutWithTheHeaderTheyGive) {
    const struct {
        std::vector<std::string> options;
        const char *wire;
    } cases[] = {
        // N0OPR-7>APZ001,WIDE1-1: the source and path replaced.
        {{"--source", "N0OPR-7", "--path", "WIDE1-1"},
         "C0 00 82 A0 B4 60 60 62 E0 9C 60 9E A0 A4 40 6E AE 92 88 8A 62 40 63 03 77 "},
        // N0CALL>BEACON-3, no digipeaters.
        {{"--destination=BEACON-3", "--path="},
         "C0 00 84 8A 82 86 9E 9C E6 9C 60 86 82 98 98 61 03 77 "},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        const Outcome r =
            run_with_fakes(words, kPositionLine + "\n" + kFeedLine + "\n", &waits, &fake);
        EXPECT_EQ(r.status, 0) << r.console;
        const std::string wire = test_support::hex(fake.written);
        const std::string element = fixtures::kPositionElementHex + " C0";
        EXPECT_EQ(wire.substr(0, std::strlen(c.wire) + element.size()), c.wire + element);
        // The feed's line goes too when the path is the option's.
        EXPECT_EQ(waits.ms.size(), 2u) << r.console;
    }
}

// The announcement shows the line as read; when the options replace its
// header, the header that goes on the air follows it. Without them the
// announcement is as it always was.
TEST(HeaderOptions, TheLogShowsTheHeaderSent) {
    const struct {
        std::vector<std::string> options;
        std::string sent_as;  // "": no line
    } cases[] = {
        {{"--source", "N0OPR-10"}, "Sent as: N0OPR-10>APZ001,WIDE2-1\n\n"},
        {{"--path", "WIDE1-1"}, "Sent as: N0CALL>APZ001,WIDE1-1\n\n"},
        {{"--destination", "BEACON"}, "Sent as: N0CALL>BEACON,WIDE2-1\n\n"},
        {{"--explain"}, ""},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        const Outcome r = run_with_fakes(words, kPositionLine + "\n", &waits, &fake);
        EXPECT_EQ(r.status, 0) << r.console;
        EXPECT_EQ(r.console, fixtures::kBanner + fixtures::announced(kPositionLine + "\n") +
                                 c.sent_as + fixtures::kPositionElementShown)
            << c.options[0];
    }
}

TEST(HeaderOptions, AValueAX25CannotCarryIsRefusedBeforeAnythingOpens) {
    const struct {
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {{"--source", "n0opr"},
         "\nInvalid option --source: callsign character 'n' is not A-Z or 0-9.\n"},
        {{"--source="}, "\nInvalid option --source: empty source.\n"},
        // The callsigns that stand in for one are nobody's to send under.
        {{"--source", "N0CALL"},
         "\nInvalid option --source: N0CALL is a placeholder, not a callsign: give your own.\n"},
        {{"--source", "NOCALL-9"},
         "\nInvalid option --source: NOCALL is a placeholder, not a callsign: give your own.\n"},
        {{"--source=MYCALL-15"},
         "\nInvalid option --source: MYCALL is a placeholder, not a callsign: give your own.\n"},
        {{"--destination", "APZ001-16"}, "\nInvalid option --destination: SSID 16 is above 15.\n"},
        {{"--path", "WIDE1-1,TCPIP"},
         "\nInvalid option --path: internet path entry TCPIP is no digipeater.\n"},
        {{"--path", "A,B,C,D,E,F,G,H,I"}, "\nInvalid option --path: more than 8 digipeaters.\n"},
        {{"--path"}, "\nInvalid option --path: a value is missing.\n"},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        if (words.size() > 1 || words[0].find('=') != std::string::npos) {
            words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        }
        const Outcome r = run_with_fakes(words, kPositionLine + "\n", &waits, &fake);
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_EQ(r.console.substr(0, fixtures::kBanner.size() + c.said.size()),
                  fixtures::kBanner + c.said);
        EXPECT_EQ(fake.opens, 0) << c.said;
    }
}

// --require-source KEY: without a fit source address (none, an empty one,
// a refused one, as the last --source) the run ends with 3 and names KEY;
// the last --source wins, so an empty one before a good one is no fault.
TEST(RequireSource, NoFitSourceEndsTheRunNamingTheKey) {
    const std::string missing = "\nNo callsign: fill in CALLSIGN with your own.\n";
    const struct {
        std::vector<std::string> options;
        int status;
        std::string said;  // after the banner, when the status is 3
    } cases[] = {
        {{"--require-source", "CALLSIGN"}, 3, missing},
        {{"--require-source", "CALLSIGN", "--source="}, 3, missing},
        {{"--require-source=CALLSIGN", "--source", "N0OPR-7", "--source="}, 3, missing},
        {{"--require-source", "CALLSIGN", "--source", "N0CALL-9"},
         3,
         "\nNo callsign: fill in CALLSIGN with your own (N0CALL is a placeholder, not a "
         "callsign: give your own).\n"},
        {{"--require-source", "CALLSIGN", "--source=n0opr"},
         3,
         "\nNo callsign: fill in CALLSIGN with your own (callsign character 'n' is not A-Z or "
         "0-9).\n"},
        {{"--require-source", "CALLSIGN", "--source=", "--source", "N0OPR-7"}, 0, ""},
        {{"--require-source", "CALLSIGN", "--source", "N0CALL", "--source", "N0OPR-7"}, 0, ""},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        const Outcome r = run_with_fakes(words, kPositionLine + "\n", &waits, &fake);
        std::string shown;
        for (const std::string &w : c.options) {
            shown += "[" + w + "]";
        }
        EXPECT_EQ(r.status, c.status) << shown << r.console;
        if (c.status == 3) {
            EXPECT_EQ(r.console, fixtures::kBanner + c.said) << shown;
            EXPECT_EQ(fake.opens, 0) << shown;
        } else {
            // Sent from N0OPR-7 (0x9C 0x60 0x9E 0xA0 0xA4 0x40, then its SSID).
            EXPECT_NE(test_support::hex(fake.written).find("9C 60 9E A0 A4 40 6E"),
                      std::string::npos)
                << shown;
        }
    }
}

// Before --require-source, and without it, a --source is refused as it
// always was (status 1); so is an empty KEY.
TEST(RequireSource, OnlyASourceAfterItIsKept) {
    const struct {
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {{"--source=", "--require-source", "CALLSIGN"},
         "\nInvalid option --source: empty source.\n"},
        {{"--require-source="},
         "\nInvalid option --require-source: the name of the setting that gives --source.\n"},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        const Outcome r = run_with_fakes(words, kPositionLine + "\n", &waits, &fake);
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_EQ(r.console, fixtures::kBanner + c.said + fixtures::kUsage);
        EXPECT_EQ(fake.opens, 0);
    }
}

}  // namespace
