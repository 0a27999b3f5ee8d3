// The option parser on its own: what each option sets, and what it refuses.
#include "run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_support.h"

namespace {

// Holds the outcome of one run of the parser, returned by value, so a test can read a single field
// straight from the call, as in parse({"-", "1", "9600", "1"}).first.
struct Parsed {
    Result result;
    Options options;
    int first;
    OptionError error;
};

// Takes the words by value because it adds one in front and hands out writable pointers into them,
// as main's argv does.
Parsed parse(std::vector<std::string> words) {
    // The program name takes index 0, so a test's first word has index 1 in argv, which is why
    // first is 1 when no option is given. It goes in before the pointers are collected, since
    // inserting moves the strings.
    words.insert(words.begin(), "posbeam");
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    // The null ends argv as the language promises for main; the count passed below is taken from
    // words and leaves it out.
    argv.push_back(nullptr);
    Parsed p{};
    p.result =
        parse_options(static_cast<int>(words.size()), argv.data(), &p.options, &p.first, &p.error);
    return p;
}

TEST(Options, NoOptionsLeaveEverythingAsWithoutThem) {
    const Parsed p = parse({"in.txt", "1", "9600", "1"});
    ASSERT_EQ(p.result, Result::kOk);
    EXPECT_EQ(p.first, 1);
    EXPECT_EQ(p.options.kiss_port, 0);
    // Zero is a value that can be set here (--txdelay 0, --half-duplex), so an untouched parameter
    // is compared with kNotGiven and not with 0.
    for (int value : p.options.parameter) {
        EXPECT_EQ(value, kNotGiven);
    }
    EXPECT_EQ(p.options.init_length, 0u);
    EXPECT_EQ(p.options.settle_ms, 0);
    EXPECT_FALSE(p.options.exit_kiss || p.options.rtscts || p.options.reconnect ||
                 p.options.repeat || p.options.help || p.options.version);
    // A single dash is no option: it is the input file's name.
    EXPECT_EQ(parse({"-x", "1", "9600", "1"}).first, 1);
    EXPECT_EQ(parse({"-", "1", "9600", "1"}).first, 1);
}

TEST(Options, EachSetsItsValueInEitherForm) {
    const Parsed p = parse({"--kiss-port",
                            "3",
                            "--txdelay=300",
                            "--persist",
                            "63",
                            "--slottime",
                            "100",
                            "--txtail=20",
                            "--full-duplex",
                            "--init",
                            "KISS ON\\r",
                            "--settle=2500",
                            "--exit-kiss",
                            "--rtscts",
                            "--reconnect",
                            "--repeat",
                            "in.txt",
                            "1",
                            "9600",
                            "1"});
    ASSERT_EQ(p.result, Result::kOk) << p.error.name << ": " << option_error_reason(p.error);
    // Counts words and not options: an option with a separate value takes two places and the "="
    // form one. The sixteen words up to --repeat fill indexes 1 to 16, which leaves in.txt at 17.
    EXPECT_EQ(p.first, 17);
    EXPECT_EQ(p.options.kiss_port, 3);
    // The three times are given in milliseconds and kept in units of 10 ms: 300 becomes 30, and
    // below 100 becomes 10 and 20 becomes 2. Persistence is kept as given.
    EXPECT_EQ(p.options.parameter[kTxDelay], 30);
    EXPECT_EQ(p.options.parameter[kPersistence], 63);
    EXPECT_EQ(p.options.parameter[kSlotTime], 10);
    EXPECT_EQ(p.options.parameter[kTxTail], 2);
    EXPECT_EQ(p.options.parameter[kFullDuplex], 1);
    // The word ends in a backslash and the letter r, which the parser turns into one carriage
    // return. The string is built from pointer and length, so the check does not depend on a
    // terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.options.init), p.options.init_length),
              "KISS ON\r");
    // Unlike the three times above, this one stays in milliseconds.
    EXPECT_EQ(p.options.settle_ms, 2500);
    EXPECT_TRUE(p.options.exit_kiss && p.options.rtscts && p.options.reconnect && p.options.repeat);
    // The later of two settings wins; "--" ends the options.
    const Parsed q = parse({"--full-duplex", "--half-duplex", "--kiss-port=1", "--kiss-port=15",
                            "--", "--help", "1", "9600", "1"});
    ASSERT_EQ(q.result, Result::kOk);
    EXPECT_EQ(q.options.parameter[kFullDuplex], 0);
    EXPECT_EQ(q.options.kiss_port, 15);
    EXPECT_FALSE(q.options.help);
    // The "--" is word 5 and is itself skipped, so first points at word 6. That word is spelled
    // --help, yet it counts as the input file's name and leaves help unset.
    EXPECT_EQ(q.first, 6);
    // Edges of each range.
    EXPECT_EQ(parse({"--txdelay", "0"}).options.parameter[kTxDelay], 0);
    // 2550 / 10 = 255 is the top of the range; 2560 is refused in the last test.
    EXPECT_EQ(parse({"--txdelay", "2550"}).options.parameter[kTxDelay], 255);
    EXPECT_EQ(parse({"--persist", "255"}).options.parameter[kPersistence], 255);
    EXPECT_EQ(parse({"--settle", "10000"}).options.settle_ms, 10000);
}

TEST(Options, InitEscapesBecomeTheirBytes) {
    const struct {
        const char *text;
        const char *bytes;  // hexadecimal
    } cases[] = {
        {"KISS ON\\r", "4B 49 53 53 20 4F 4E 0D"},
        {"\\r\\n\\\\", "0D 0A 5C"},
        {"\\xC0\\xdb\\x00\\xFF", "C0 DB 00 FF"},
        {"", ""},
    };
    for (const auto &c : cases) {
        const Parsed p = parse({std::string("--init=") + c.text});
        ASSERT_EQ(p.result, Result::kOk) << c.text << ": " << p.error.reason;
        // Compared as hexadecimal over the stated length, because the third case holds a zero byte
        // that would end a C string early.
        EXPECT_EQ(test_support::hex(std::string(reinterpret_cast<const char *>(p.options.init),
                                                p.options.init_length)),
                  c.bytes)
            << c.text;
    }
    // The limit itself is accepted; one byte more is refused in the test below.
    EXPECT_EQ(parse({"--init", std::string(256, 'x')}).options.init_length, 256u);
}

// A value that starts with a dash is still taken as the value: "-1" is refused for its range, not
// as missing. An empty value after "=" is likewise a range error, while no value at all is "a
// value is missing". Names must match in full, so --kiss does not stand for --kiss-port.
TEST(Options, RefusesWhatTheyDoNotAccept) {
    const std::string ms = "0 to 2550 ms in steps of 10";
    const struct {
        std::vector<std::string> words;
        const char *name;
        std::string reason;
    } cases[] = {
        {{"--kiss-port", "16"}, "--kiss-port", "0 to 15"},
        {{"--kiss-port", "-1"}, "--kiss-port", "0 to 15"},
        {{"--kiss-port", "1x"}, "--kiss-port", "0 to 15"},
        {{"--kiss-port", " 1"}, "--kiss-port", "0 to 15"},
        {{"--kiss-port", "+1"}, "--kiss-port", "0 to 15"},
        {{"--kiss-port="}, "--kiss-port", "0 to 15"},
        {{"--kiss-port"}, "--kiss-port", "a value is missing"},
        {{"--txdelay", "305"}, "--txdelay", ms},
        {{"--txdelay", "2560"}, "--txdelay", ms},
        {{"--txdelay", "99999999999999999999"}, "--txdelay", ms},
        {{"--txdelay", "abc"}, "--txdelay", ms},
        {{"--slottime", "5"}, "--slottime", ms},
        {{"--txtail=1e2"}, "--txtail", ms},
        {{"--persist", "256"}, "--persist", "0 to 255"},
        {{"--settle", "10001"}, "--settle", "0 to 10000 ms"},
        {{"--settle"}, "--settle", "a value is missing"},
        {{"--init", std::string(257, 'x')}, "--init", "at most 256 bytes"},
        {{"--init", "\\t"}, "--init", "escapes are \\r, \\n, \\\\ and \\xHH"},
        {{"--init", "\\x4"}, "--init", "escapes are \\r, \\n, \\\\ and \\xHH"},
        {{"--init", "ends in \\"}, "--init", "escapes are \\r, \\n, \\\\ and \\xHH"},
        {{"--repeat=yes"}, "--repeat", "takes no value"},
        {{"--txdelays", "300"}, "--txdelays", "unknown option"},
        {{"--kiss"}, "--kiss", "unknown option"},
        {{"--bogus=1"}, "--bogus", "unknown option"},
    };
    for (const auto &c : cases) {
        const Parsed p = parse(c.words);
        EXPECT_EQ(p.result, Result::kFailed) << c.words[0];
        // The name is reported without the "=" and what follows it, so --bogus=1 is named --bogus.
        EXPECT_STREQ(p.error.name, c.name) << c.words[0];
        EXPECT_EQ(option_error_reason(p.error), c.reason) << c.words[0];
    }
}

}  // namespace
