#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "text_support.h"
#include "translate/translate.h"

namespace {

int split(const std::string &line) {
    std::memset(work_line.text, 'x', sizeof work_line.text);  // nothing may leak from before
    std::memcpy(work_line.text, line.c_str(), line.size() + 1);
    return split_tnc2_line();
}

struct SplitCase {
    const char *line;
    int result;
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
    EXPECT_STREQ(report_fields.source, c.source);
    EXPECT_STREQ(report_fields.destination, c.destination);
    EXPECT_STREQ(report_fields.path, c.path);
    EXPECT_STREQ(report_fields.information, c.information);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SplitTable,
    ::testing::Values(SplitCase{"SRC-9>DEST,DIGI1,DIGI2*:!position\r\n", 1, "SRC-9", "DEST",
                                "DIGI1,DIGI2*", "!position"},
                      SplitCase{"SRC>DEST:!position\n", 1, "SRC", "DEST", "", "!position"},
                      SplitCase{"SRC>DEST:text,more\r\n", 1, "SRC", "DEST", "", "text,more"},
                      SplitCase{"SRC>DEST::ADDRESSEE:text\r\n", 1, "SRC", "DEST", "",
                                ":ADDRESSEE:text"},
                      SplitCase{"SRC>DEST,DIGI1::ADDRESSEE:text\r\n", 1, "SRC", "DEST", "DIGI1",
                                ":ADDRESSEE:text"},
                      SplitCase{"SRC>DEST,DIGI1\r\n", 1, "SRC", "DEST", "DIGI1\r\n", ""},
                      SplitCase{"SRC>DEST\r\n", 1, "SRC", "DEST\r\n", "", ""},
                      SplitCase{"SRC>DEST,:text\r\n", 1, "SRC", "DEST", "text\r\n", ""},
                      SplitCase{"SRC>DEST,DIGI1:\r\n", 1, "SRC", "DEST", "DIGI1", ""},
                      SplitCase{"SRC>DEST,DIGI1:", 1, "SRC", "DEST", "DIGI1", ""},
                      SplitCase{"SRC>DEST,", 0, "SRC", "DEST", "", ""},
                      SplitCase{"\r\n", 0, "\r\n", "", "", ""},
                      SplitCase{"short\r\n", 0, "short\r\n", "", "", ""},
                      SplitCase{"comment line without header\r\n", 0, "", "", "", ""},
                      SplitCase{">DEST:text\r\n", 0, "", "", "", ""},
                      SplitCase{">>SRC>DEST:text\r\n", 1, "SRC", "DEST", "", "text"},
                      SplitCase{"SRC>>DEST:text\r\n", 1, "SRC", ">DEST", "", "text"},
                      SplitCase{"SRC>,DEST:text\r\n", 1, "SRC", "DEST", "text\r\n", ""},
                      SplitCase{"S,RC>DEST:text\r\n", 1, "S,RC", "DEST", "text\r\n", ""},
                      SplitCase{"S:RC>DEST,DIGI1:text\r\n", 1, "S:RC", "DEST", "", "DIGI1:text"},
                      SplitCase{"SRC>DEST,,DIGI1:text\r\n", 1, "SRC", "DEST", ",DIGI1", "text"},
                      SplitCase{"ABCDEFGHI>DEST:text\r\n", 1, "ABCDEFGHI", "DEST", "", "text"},
                      SplitCase{"ABCDEFGHIJ>DEST:text\r\n", 0, "", "", "", ""},
                      SplitCase{"SRC>ABCDEFGHIJ:text\r\n", 0, "SRC", "", "", ""},
                      SplitCase{"SRC>DEST:}SRC2>DEST2,DIGI1,DIGI2*:!position\r\n", 1, "SRC", "DEST",
                                "", "}SRC2>DEST2,DIGI1,DIGI2*:!position"},
                      // Further edges: no characters at all, a carriage return inside the
                      // information, a header ending the file at its colon.
                      SplitCase{"", 0, "", "", "", ""},
                      SplitCase{"SRC>DEST:abc\rdef\n", 1, "SRC", "DEST", "", "abc"},
                      SplitCase{"SRC>DEST:", 1, "SRC", "DEST", "", ""},
                      SplitCase{"SRC>DEST:\r\n", 1, "SRC", "DEST", "", ""},
                      SplitCase{"SRC>DEST:!pos", 1, "SRC", "DEST", "", "!pos"}));

TEST(SplitLimits, FieldLengthsAtAndPastTheirLimits) {
    const std::string path87(87, 'P');
    const std::string info256(256, 'I');
    EXPECT_EQ(split("SRC>ABCDEFGHI:x\n"), 1);
    EXPECT_STREQ(report_fields.destination, "ABCDEFGHI");

    EXPECT_EQ(split("SRC>DEST," + path87 + ":x\n"), 1);
    EXPECT_EQ(std::string(report_fields.path), path87);
    EXPECT_EQ(split("SRC>DEST," + path87 + "P:x\n"), 0);
    EXPECT_STREQ(report_fields.source, "SRC");
    EXPECT_STREQ(report_fields.destination, "DEST");
    EXPECT_STREQ(report_fields.path, "");

    for (const char *end : {"", "\n", "\r\n"}) {
        SCOPED_TRACE(testing::Message() << "line end of " << std::strlen(end) << " bytes");
        EXPECT_EQ(split("SRC>DEST:" + info256 + end), 1);
        EXPECT_EQ(std::string(report_fields.information), info256);
        EXPECT_EQ(split("SRC>DEST:" + info256 + "I" + end), 1);
        EXPECT_STREQ(report_fields.information, "");
    }
}

TEST(SplitLimits, ARelayedLineSplitsAgainFromItsOwnInformation) {
    ASSERT_EQ(split("SRC>DEST:}SRC2>DEST2,DIGI1,DIGI2*:!position\r\n"), 1);
    const std::string inner = report_fields.information + 1;
    std::memcpy(work_line.text, inner.c_str(), inner.size() + 1);
    ASSERT_EQ(split_tnc2_line(), 1);
    EXPECT_STREQ(report_fields.source, "SRC2");
    EXPECT_STREQ(report_fields.destination, "DEST2");
    EXPECT_STREQ(report_fields.path, "DIGI1,DIGI2*");
    EXPECT_STREQ(report_fields.information, "!position");
}

// A plain byte-by-byte model of the splitter, written from the rules: take
// tokens strtok-style and check each field's length.
struct ModelFields {
    int result = 0;
    std::string source, destination, path, information;
};

ModelFields model_split(const std::string &text) {
    const std::string line = text.substr(0, text.find('\0'));
    std::size_t at = 0;
    auto take = [&](const char *set, std::string *token) {
        while (at < line.size() && std::strchr(set, line[at]) != nullptr) {
            ++at;
        }
        if (at == line.size()) {
            return false;
        }
        const std::size_t start = at;
        while (at < line.size() && std::strchr(set, line[at]) == nullptr) {
            ++at;
        }
        *token = line.substr(start, at - start);
        if (at < line.size()) {
            ++at;  // the delimiter that ended the token is cut away
        }
        return true;
    };
    const std::size_t comma = line.find(',');
    const std::size_t colon = line.find(':');
    const bool path_present =
        comma != std::string::npos && (colon == std::string::npos || comma < colon);
    ModelFields m;
    std::string token;
    if (!take(">", &token) || token.size() > 9) {
        return m;
    }
    m.source = token;
    if (!take(",:", &token) || token.size() > 9) {
        return m;
    }
    m.destination = token;
    if (path_present) {
        if (!take(":", &token) || token.size() > 87) {
            return m;
        }
        m.path = token;
    }
    if (take("\r\n", &token) && token.size() <= 256) {
        m.information = token;
    }
    m.result = 1;
    return m;
}

// The splitter reads the line several bytes at a time, so a delimiter may
// fall anywhere in a word, at the buffer's end, or not at all; and the bytes
// after the line's end, left over from earlier lines, must never count.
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
        // Left-overs after the line: every delimiter the splitter knows.
        for (std::size_t k = 0; k < sizeof work_line.text; ++k) {
            work_line.text[k] = ",:>\r\n"[k % 5];
        }
        std::memcpy(work_line.text, line.data(), line.size());
        work_line.text[line.size()] = '\0';
        SCOPED_TRACE(test_support::escaped(line));
        const ModelFields m = model_split(line);
        ASSERT_EQ(split_tnc2_line(), m.result);
        ASSERT_EQ(report_fields.source, m.source);
        ASSERT_EQ(report_fields.destination, m.destination);
        ASSERT_EQ(report_fields.path, m.path);
        ASSERT_EQ(report_fields.information, m.information);
    }
}

}  // namespace
