#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "translate/translate.h"

namespace {

constexpr Result kOk = Result::kOk;
constexpr Result kFailed = Result::kFailed;

ReportFields fields;

// Splits `line` from a buffer of exactly its size, so that a read past its
// end shows up in the sanitizer build.
Result split(const std::string &line) {
    std::memset(&fields, 'x', sizeof fields);  // nothing may leak from before
    const std::vector<char> exact(line.begin(), line.end());
    return split_tnc2_line(exact.data(), exact.size(), &fields, nullptr);
}

struct SplitCase {
    const char *line;
    Result result;
    const char *source;
    const char *destination;
    const char *path;
    const char *information;
};

void PrintTo(const SplitCase &c, std::ostream *os) {
    *os << test_support::escaped(c.line);
}

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, CutsTheLineIntoItsFields) {
    const SplitCase &c = GetParam();
    EXPECT_EQ(split(c.line), c.result);
    EXPECT_STREQ(fields.source, c.source);
    EXPECT_STREQ(fields.destination, c.destination);
    EXPECT_STREQ(fields.path, c.path);
    EXPECT_STREQ(fields.information, c.information);
}

INSTANTIATE_TEST_SUITE_P(
    LineForms, SplitTable,
    ::testing::Values(SplitCase{"SRC-9>DEST,DIGI1,DIGI2*:!position\r\n", kOk, "SRC-9", "DEST",
                                "DIGI1,DIGI2*", "!position"},
                      SplitCase{"SRC>DEST:!position\n", kOk, "SRC", "DEST", "", "!position"},
                      SplitCase{"SRC>DEST:text,more\r\n", kOk, "SRC", "DEST", "", "text,more"},
                      SplitCase{"SRC>DEST::ADDRESSEE:text\r\n", kOk, "SRC", "DEST", "",
                                ":ADDRESSEE:text"},
                      SplitCase{"SRC>DEST,DIGI1::ADDRESSEE:text\r\n", kOk, "SRC", "DEST", "DIGI1",
                                ":ADDRESSEE:text"},
                      // A header ends with its colon.
                      SplitCase{"SRC>DEST,DIGI1\r\n", kFailed, "", "", "", ""},
                      SplitCase{"SRC>DEST\r\n", kFailed, "", "", "", ""},
                      SplitCase{"SRC>DEST,", kFailed, "", "", "", ""},
                      SplitCase{"SRC>DEST,DIGI1:\r\n", kOk, "SRC", "DEST", "DIGI1", ""},
                      SplitCase{"SRC>DEST,DIGI1:", kOk, "SRC", "DEST", "DIGI1", ""},
                      SplitCase{"\r\n", kFailed, "", "", "", ""},
                      SplitCase{"short\r\n", kFailed, "", "", "", ""},
                      SplitCase{"comment line without header\r\n", kFailed, "", "", "", ""},
                      // Fields are taken as they stand: an empty one stays empty, and
                      // a delimiter of another field's set is part of the text.
                      SplitCase{"SRC>DEST,:text\r\n", kOk, "SRC", "DEST", "", "text"},
                      SplitCase{">DEST:text\r\n", kOk, "", "DEST", "", "text"},
                      SplitCase{">>SRC>DEST:text\r\n", kOk, "", ">SRC>DEST", "", "text"},
                      SplitCase{"SRC>>DEST:text\r\n", kOk, "SRC", ">DEST", "", "text"},
                      SplitCase{"SRC>,DEST:text\r\n", kOk, "SRC", "", "DEST", "text"},
                      SplitCase{"SRC>:text\r\n", kOk, "SRC", "", "", "text"},
                      SplitCase{"S,RC>DEST:text\r\n", kOk, "S,RC", "DEST", "", "text"},
                      SplitCase{"S:RC>DEST,DIGI1:text\r\n", kOk, "S:RC", "DEST", "DIGI1", "text"},
                      SplitCase{"SRC>DEST,,DIGI1:text\r\n", kOk, "SRC", "DEST", ",DIGI1", "text"},
                      SplitCase{"ABCDEFGHI>DEST:text\r\n", kOk, "ABCDEFGHI", "DEST", "", "text"},
                      SplitCase{"ABCDEFGHIJ>DEST:text\r\n", kFailed, "", "", "", ""},
                      SplitCase{"SRC>ABCDEFGHIJ:text\r\n", kFailed, "", "", "", ""},
                      SplitCase{"SRC>DEST:}SRC2>DEST2,DIGI1,DIGI2*:!position\r\n", kOk, "SRC",
                                "DEST", "", "}SRC2>DEST2,DIGI1,DIGI2*:!position"},
                      // Further edges: no characters at all, a carriage return inside the
                      // information, a header ending the file at its colon.
                      SplitCase{"", kFailed, "", "", "", ""},
                      SplitCase{"SRC>DEST:abc\rdef\n", kOk, "SRC", "DEST", "", "abc"},
                      SplitCase{"SRC>DEST:", kOk, "SRC", "DEST", "", ""},
                      SplitCase{"SRC>DEST:\r\n", kOk, "SRC", "DEST", "", ""},
                      SplitCase{"SRC>DEST:!pos", kOk, "SRC", "DEST", "", "!pos"},
                      // Bytes one bit away from the delimiter after them.
                      SplitCase{"AB?>CDEF,WIDE2-1:!4903.50N/07201.75W-", kOk, "AB?", "CDEF",
                                "WIDE2-1", "!4903.50N/07201.75W-"},
                      SplitCase{"ABCDEF>G;:x\n", kOk, "ABCDEF", "G;", "", "x"},
                      SplitCase{"ABCDEF>G-,H:x\n", kOk, "ABCDEF", "G-", "H", "x"}));

TEST(SplitLimits, FieldLengthsAtAndPastTheirLimits) {
    const std::string path87(87, 'P');
    const std::string info256(256, 'I');
    EXPECT_EQ(split("SRC>ABCDEFGHI:x\n"), kOk);
    EXPECT_STREQ(fields.destination, "ABCDEFGHI");

    EXPECT_EQ(split("SRC>DEST," + path87 + ":x\n"), kOk);
    EXPECT_EQ(std::string(fields.path), path87);
    EXPECT_EQ(split("SRC>DEST," + path87 + "P:x\n"), kFailed);
    EXPECT_STREQ(fields.source, "");
    EXPECT_STREQ(fields.path, "");

    for (const char *end : {"", "\n", "\r\n"}) {
        SCOPED_TRACE(testing::Message() << "line end of " << std::strlen(end) << " bytes");
        EXPECT_EQ(split("SRC>DEST:" + info256 + end), kOk);
        EXPECT_EQ(std::string(fields.information), info256);
        EXPECT_FALSE(fields.information_too_long);
        EXPECT_EQ(split("SRC>DEST:" + info256 + "I" + end), kOk);
        EXPECT_STREQ(fields.information, "");
        EXPECT_TRUE(fields.information_too_long);
    }
}

TEST(SplitLimits, AnEmptyPathIsToldFromNone) {
    ASSERT_EQ(split("SRC>DEST,:x\n"), kOk);
    EXPECT_TRUE(fields.has_path);
    EXPECT_STREQ(fields.path, "");
    ASSERT_EQ(split("SRC>DEST:x,y:z\n"), kOk);
    EXPECT_FALSE(fields.has_path);
    EXPECT_STREQ(fields.information, "x,y:z");
}

TEST(SplitLimits, ARelayedLineSplitsAgainFromItsOwnInformation) {
    ASSERT_EQ(split("SRC>DEST:}SRC2>DEST2,DIGI1,DIGI2*:!position\r\n"), kOk);
    const std::string inner = fields.information + 1;
    ASSERT_EQ(split(inner), kOk);
    EXPECT_STREQ(fields.source, "SRC2");
    EXPECT_STREQ(fields.destination, "DEST2");
    EXPECT_STREQ(fields.path, "DIGI1,DIGI2*");
    EXPECT_STREQ(fields.information, "!position");
}

// A plain byte-by-byte model of the splitter, written from the rules: each
// field runs from where the one before it ended to the first delimiter of
// its own set, which must come within its length limit.
struct ModelFields {
    Result result = Result::kFailed;
    std::string source, destination, path, information;
};

ModelFields model_split(const std::string &text) {
    const std::string line = text.substr(0, text.find('\0'));
    std::size_t at = 0;
    auto take = [&](const char *set, std::size_t limit, std::string *token) {
        const std::size_t stop = line.find_first_of(set, at);
        if (stop == std::string::npos || stop - at > limit) {
            return false;
        }
        *token = line.substr(at, stop - at);
        at = stop + 1;
        return true;
    };
    ModelFields m;
    ModelFields found;
    if (!take(">", 9, &found.source) || !take(",:", 9, &found.destination)) {
        return m;
    }
    if (line[at - 1] == ',' && !take(":", 87, &found.path)) {
        return m;
    }
    while (at < line.size() && (line[at] == '\r' || line[at] == '\n')) {
        ++at;
    }
    const std::size_t end = std::min(line.find_first_of("\r\n", at), line.size());
    if (end - at <= 256) {
        found.information = line.substr(at, end - at);
    }
    found.result = kOk;
    return found;
}

// The splitter reads the line several bytes at a time, so a delimiter may
// fall anywhere in a word, at the line's end, or not at all; and the bytes
// after the line's end must never count. A line's text ends at its first
// zero byte, as the reader gives it.
TEST(SplitLimits, AgreesWithAByteByByteModelOnRandomLines) {
    std::mt19937 random(20261222);
    const char kAlphabet[] = "AB>>,,::\r\n\x80\xff -*";
    for (int i = 0; i < 20000; ++i) {
        std::uniform_int_distribution<std::size_t> length_of(0, i % 10 == 0 ? 1024 : 120);
        std::string line(length_of(random), 'A');
        for (char &c : line) {
            c = kAlphabet[random() % (sizeof kAlphabet - 1)];
        }
        if (i % 7 == 0 && !line.empty()) {
            line[random() % line.size()] = '\0';
        }
        const std::string text = line.substr(0, line.find('\0'));
        // What follows the line in its buffer: every delimiter the splitter knows.
        std::vector<char> buffer(kLineCapacity + 8);
        for (std::size_t k = 0; k < buffer.size(); ++k) {
            buffer[k] = ",:>\r\n"[k % 5];
        }
        std::memcpy(buffer.data(), text.data(), text.size());
        SCOPED_TRACE(test_support::escaped(line));
        const ModelFields m = model_split(line);
        ASSERT_EQ(split_tnc2_line(buffer.data(), text.size(), &fields, nullptr), m.result);
        ASSERT_EQ(fields.source, m.source);
        ASSERT_EQ(fields.destination, m.destination);
        ASSERT_EQ(fields.path, m.path);
        ASSERT_EQ(fields.information, m.information);
        // And from a buffer of exactly its size, for the sanitizer build.
        ASSERT_EQ(split(text), m.result);
        ASSERT_EQ(fields.information, m.information);
    }
}

}  // namespace
