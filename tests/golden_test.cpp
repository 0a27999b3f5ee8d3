// The golden file: every case's element, byte for byte, as the x87 unit
// computes it. This runs on every platform, x87 or not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "text_support.h"
#include "translate/translate.h"

namespace {

std::string element_hex(const PositionElement &element) {
    return test_support::compact_hex(element.bytes, sizeof element.bytes);
}

TEST(GoldenFile, EveryCaseGivesTheElementX87Gives) {
    const std::string file = test_support::read_file(POSBEAM_GOLDEN_FILE);
    ASSERT_FALSE(file.empty()) << "cannot read " << POSBEAM_GOLDEN_FILE;
    long cases = 0;
    long elements = 0;
    long mismatches = 0;
    std::size_t at = 0;
    // Ten mismatches end the loop, so a broad breakage does not flood the output; the case count
    // below may then fall short as well.
    while (at < file.size() && mismatches < 10) {
        const std::size_t end = file.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line has no line end";
        const std::string line = file.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The first tab ends the information text, so a tab inside the text has to be stored
        // escaped.
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string info = test_support::unescaped(line.substr(0, tab));
        const std::string expected = line.substr(tab + 1);
        // The memcpy below has no bound of its own, so the length is checked first. The zeroed
        // struct leaves zeros after a shorter text.
        ASSERT_LE(info.size(), kInformationCharsMax) << line;
        ReportFields fields{};
        std::memcpy(fields.information, info.data(), info.size());
        PositionElement element{};
        // A refusal becomes "-", the file's own mark for no element, so one string comparison
        // catches a wrong element, a wrong refusal and a wrong acceptance.
        const std::string mine =
            classify_report(&fields, &element, nullptr) == Result::kOk ? element_hex(element) : "-";
        ++cases;
        elements += expected != "-" ? 1 : 0;
        if (mine != expected) {
            ++mismatches;
            ADD_FAILURE() << line.substr(0, tab) << ": expected " << expected << ", got " << mine;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // A file cut short, or one that refuses everything, checks nothing.
    EXPECT_GE(cases, 20000);
    // Counted from the file's expectations, not from results: 20000 cases need at least 10000 with
    // an element.
    EXPECT_GE(elements, cases / 2);
}

}  // namespace
