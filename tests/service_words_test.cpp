// Which key of a service's configuration a word came from, as the units'
// command lines say it.
#include "common/service_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A command line as a unit writes it: the unit's own words, then each
// key's words after its --from.
std::vector<std::string> unit_line() {
    return {"posbeam",
            "--service=/etc/posbeam/club.conf",
            "--reconnect",
            "--from=CALLSIGN",
            "--source=N0OPR",
            "--from",
            "DEVICE",
            "--device=tcp:localhost:8001",
            "--from=",
            "--timestamps",
            "--from=OPTIONS",
            "--max-rat",
            "6/60",
            "--device",
            "COM2",
            "club.txt",
            "1",
            "9600",
            "5"};
}

struct Line {
    std::vector<std::string> words;
    std::vector<char *> argv;
    explicit Line(std::vector<std::string> w) : words(std::move(w)) {
        for (auto &word : words) {
            argv.push_back(word.data());
        }
    }
    ServiceWords service(const char *file = "/etc/posbeam/club.conf") {
        return service_words(file, static_cast<int>(argv.size()), argv.data());
    }
};

std::string key_or_own(bool found, const char (&key)[kServiceKeyCapacity]) {
    return found ? std::string(key) : std::string("(own)");
}

TEST(ServiceWords, EachWordIsOfTheKeyOfTheFromBeforeIt) {
    Line line(unit_line());
    const ServiceWords w = line.service();
    const struct {
        int index;
        const char *key;
    } cases[] = {
        {2, "(own)"},     // before the first --from
        {4, "CALLSIGN"},  // --from=KEY
        {7, "DEVICE"},    // --from KEY, the key a word of its own
        {9, "(own)"},     // an empty --from= gives the words back to the unit
        {11, "OPTIONS"}, {12, "OPTIONS"}, {15, "OPTIONS"},
    };
    for (const auto &c : cases) {
        char key[kServiceKeyCapacity] = "";
        EXPECT_EQ(key_or_own(service_key_of_word(w, c.index, key), key), c.key)
            << "word " << c.index << " (" << line.words[c.index] << ")";
    }
}

TEST(ServiceWords, AnOptionIsOfTheKeyOfItsLastWord) {
    Line line(unit_line());
    const ServiceWords w = line.service();
    const int first_argument = 15;  // club.txt
    const struct {
        const char *name;
        const char *key;
    } cases[] = {
        // Given by DEVICE and again in OPTIONS: the later one is in force.
        {"--device", "OPTIONS"},  {"--source", "CALLSIGN"},  {"--max-rat", "OPTIONS"},
        {"--reconnect", "(own)"}, {"--timestamps", "(own)"}, {"--path", "(own)"},  // not given
        {"--max", "(own)"},  // a prefix of a word is not that option
    };
    for (const auto &c : cases) {
        char key[kServiceKeyCapacity] = "";
        EXPECT_EQ(key_or_own(service_key_of_option(w, c.name, first_argument, key), key), c.key)
            << c.name;
    }
    // The arguments are not options, whatever they spell.
    char key[kServiceKeyCapacity] = "";
    EXPECT_FALSE(service_key_of_option(w, "--max-rat", 11, key));
}

TEST(ServiceWords, ArgumentsAreOfTheKeysTheUnitListsInOrder) {
    Line line(unit_line());
    const ServiceWords w = line.service();
    const struct {
        const char *keys;
        int number;
        const char *key;
    } cases[] = {
        {"INPUT,,RATE,PAUSE", 1, "INPUT"}, {"INPUT,,RATE,PAUSE", 2, "(own)"},
        {"INPUT,,RATE,PAUSE", 3, "RATE"},  {"INPUT,,RATE,PAUSE", 4, "PAUSE"},
        {"INPUT,,RATE,PAUSE", 5, "(own)"},  // a word too many: none listed
        {",RATE,PAUSE", 1, "(own)"},       {",RATE,PAUSE", 3, "PAUSE"},
    };
    for (const auto &c : cases) {
        char key[kServiceKeyCapacity] = "";
        EXPECT_EQ(key_or_own(service_key_of_argument(w, c.keys, c.number, key), key), c.key)
            << c.keys << " #" << c.number;
    }
}

TEST(ServiceWords, WithoutAServiceNoWordHasAKey) {
    Line line(unit_line());
    const ServiceWords w = line.service(nullptr);
    char key[kServiceKeyCapacity] = "";
    EXPECT_FALSE(service_key_of_word(w, 12, key));
    EXPECT_FALSE(service_key_of_option(w, "--max-rat", 15, key));
    EXPECT_FALSE(service_key_of_argument(w, "INPUT,,RATE,PAUSE", 1, key));
}

TEST(ServiceWords, ALongKeyIsCutToItsCapacity) {
    const std::string long_key(2 * kServiceKeyCapacity, 'K');
    Line line({"posbeam", "--service=x.conf", "--from=" + long_key, "--max-rat"});
    char key[kServiceKeyCapacity] = "";
    ASSERT_TRUE(service_key_of_word(line.service(), 3, key));
    EXPECT_EQ(std::string(key), long_key.substr(0, kServiceKeyCapacity - 1));
}

}  // namespace
