// Writes or checks the golden file of position elements.
//
//   make_golden FILE           writes the cases to FILE
//   make_golden --check FILE   fails unless FILE holds exactly these cases
//
// Each case is an information text and the element this program makes of
// it, or "-" where it makes none. The cases are drawn from a fixed seed, so
// they are the same on every run. Every case is first checked against the
// x87 unit computing the same arithmetic in `long double`: the generator
// refuses to write (or to pass a file) if the two differ anywhere. It
// therefore runs only where `long double` is the x87 format (x86-64 Linux);
// the file it writes is what every other platform's tests check against.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "text_support.h"
#include "translate/translate.h"
#include "x87_reference.h"

namespace {

using namespace x87_reference;

constexpr long kUncompressedCases = 10000;
constexpr long kCompressedCases = 10000;
constexpr long kOverlayCases = 400;
constexpr long kTimestampedCompressedCases = 400;

// Four base-91 digits for `value` (below 91^4).
std::string base91(std::int64_t value) {
    std::string digits(4, '!');
    for (int i = 3; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<char>('!' + value % 91);
        value /= 91;
    }
    return digits;
}

std::string timestamp(std::mt19937_64 &rng) {
    char text[8];
    static const char kZones[] = "zh/";
    std::snprintf(text, sizeof text, "%02u%02u%02u%c", static_cast<unsigned>(rng() % 32),
                  static_cast<unsigned>(rng() % 24), static_cast<unsigned>(rng() % 60),
                  kZones[rng() % 3]);
    return text;
}

std::string random_uncompressed(std::mt19937_64 &rng, long i) {
    std::string latitude = random_coordinate(rng, 2, 90, "NS");
    std::string longitude = random_coordinate(rng, 3, 180, "EW");
    if (i % 8 == 0) {
        change_one_character(rng, &latitude, &longitude);
    }
    static const char kTypes[] = "!=/@";
    const char type = kTypes[rng() % 4];
    std::string info(1, type);
    if (type == '/' || type == '@') {
        info += timestamp(rng);
    }
    info += latitude + (rng() % 2 == 0 ? "/" : "\\") + longitude + ">";
    if (rng() % 3 == 0) {
        info += "PHG5132/A=001234 comment";
    }
    return info;
}

// A compressed report: its type (and timestamp) and symbol table given.
std::string random_compressed_after(std::mt19937_64 &rng, std::string info) {
    for (int k = 0; k < 8; ++k) {
        // Base-91 digits, and now and then any byte a line can hold.
        int byte = 33 + static_cast<int>(rng() % 91);
        if (rng() % 64 == 0) {
            byte = 1 + static_cast<int>(rng() % 255);
            if (byte == '\n' || byte == '\r') {
                byte = 0x7F;
            }
        }
        info += static_cast<char>(byte);
    }
    info += ">7P[";
    return info;
}

std::string random_compressed(std::mt19937_64 &rng) {
    std::string info = rng() % 2 == 0 ? "!" : "=";
    info += rng() % 2 == 0 ? '/' : '\\';
    return random_compressed_after(rng, info);
}

// The alternate table with an overlay, A-Z or a-j, in place of "\\".
char overlay(std::mt19937_64 &rng) {
    const int k = static_cast<int>(rng() % 36);
    return static_cast<char>(k < 26 ? 'A' + k : 'a' + (k - 26));
}

std::string random_overlay_compressed(std::mt19937_64 &rng) {
    std::string info = rng() % 2 == 0 ? "!" : "=";
    info += overlay(rng);
    return random_compressed_after(rng, info);
}

std::string random_timestamped_compressed(std::mt19937_64 &rng) {
    std::string info = rng() % 2 == 0 ? "/" : "@";
    info += timestamp(rng);
    const int table = static_cast<int>(rng() % 4);
    info += table == 0 ? '/' : table == 1 ? '\\' : overlay(rng);
    return random_compressed_after(rng, info);
}

std::vector<std::string> edge_cases() {
    const std::int64_t lat_max = 180 * 380926;
    const std::int64_t lon_max = 360 * 190463;
    return {
        "!0000.00N/00000.00E-",
        "!0000.00S/00000.00W-",
        "!4500.00N/04500.00E-",
        "!4500.00S/04500.00W-",
        "!9000.00N/18000.00E-",
        "!9000.00S/18000.00W-",
        "!9000.01N/18000.00E-",
        "!9000.00N/18000.01E-",
        "!8959.99N/17959.99E-",
        "!8960.00N/17959.99E-",
        "!4903.50N/07201.75W-",
        "!4903.5 N/07201.7 W-",
        "!4903.  N/07201.  W-",
        "!490 .  N/0720 .  W-",
        "!49  .  N/072  .  W-",
        "!49 3.50N/07201.75W-",
        "!4903.50n/07201.75w-",
        "!4903.50N/07201.75W",
        "!4903.50N/07201.75",
        "=4903.50N\\07201.75W#",
        "@092345z4903.50N/07201.75W>",
        "/092345h4903.50N/07201.75W>",
        "@092345z4903.50N/07201.75",
        "@092345z/5L!!<*e7>7P[",
        "!!4903.50N/07201.75W-",
        "!+4903.5N/07201.75W-",
        "!4903.50N/+7201.75W-",
        "!4903.50N/07201.75W-\xB0\xFF",
        "}N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-",
        "}N0CALL>APZ001::!4903.50N/07201.75W-",
        "!/!!!!!!!!>7P[",
        "!/!!!!!!!!",
        "!/!!!!!!!",
        "!\\" + base91(lat_max) + base91(lon_max) + ">7P[",
        "!/" + base91(lat_max + 1) + base91(0) + ">7P[",
        "!/" + base91(0) + base91(lon_max + 1) + ">7P[",
        "!/" + base91(lat_max / 2) + base91(lon_max / 2) + ">7P[",
        "!/{{{{{{{{>7P[",
        "!/||||||||>7P[",
        "!/5L!!<*e7>7P[",
        "=/5L!!<*e7>7P[",
        "!/5L!! *e7>7P[",
        // Overlays and timestamps on the compressed form, and the
        // characters just outside the overlays.
        "!A5L!!<*e7>7P[",
        "!Z5L!!<*e7>7P[",
        "!a5L!!<*e7>7P[",
        "!j5L!!<*e7>7P[",
        "!k5L!!<*e7>7P[",
        "!@5L!!<*e7>7P[",
        "![5L!!<*e7>7P[",
        "!`5L!!<*e7>7P[",
        "/092345z/5L!!<*e7>7P[",
        "@092345z\\5L!!<*e7>7P[",
        "@092345zQ5L!!<*e7>7P[",
        "/092345zk5L!!<*e7>7P[",
        "@092345z/!!!!!!!!",
        "@092345z/!!!!!!!",
        "@092345z/{{{{{{{{",
        "/092345zA" + base91(lat_max) + base91(lon_max),
        "}N0CALL>APZ001:@092345zB5L!!<*e7>7P[",
    };
}

std::string element_hex(const PositionElement &element) {
    return test_support::compact_hex(element.bytes, sizeof element.bytes);
}

// One case line, or "" after saying on stderr how this program and x87 differ.
std::string case_line(const std::string &info) {
    ReportFields fields{};
    std::memcpy(fields.information, info.data(), info.size());
    PositionElement element{};
    const bool mine = classify_report(&fields, &element, nullptr) == Result::kOk;
    const Expected native = native_expected(info);
    if (mine != native.ok || (mine && (element_word(element, 2) != native.latitude ||
                                       element_word(element, 6) != native.longitude))) {
        std::fprintf(stderr, "make_golden: this program and x87 differ on %s\n",
                     test_support::escaped(info).c_str());
        return "";
    }
    return test_support::escaped(info) + "\t" + (mine ? element_hex(element) : "-") + "\n";
}

bool all_cases(std::string *text) {
    *text =
        "# Information texts and the Velmora position element made of each (\"-\": none),\n"
        "# as the x87 unit computes them. Written by tests/golden/make_golden; do not edit.\n";
    std::vector<std::string> infos = edge_cases();
    std::mt19937_64 rng(20261222);
    for (long i = 0; i < kUncompressedCases; ++i) {
        infos.push_back(random_uncompressed(rng, i));
    }
    for (long i = 0; i < kCompressedCases; ++i) {
        infos.push_back(random_compressed(rng));
    }
    for (long i = 0; i < kOverlayCases; ++i) {
        infos.push_back(random_overlay_compressed(rng));
    }
    for (long i = 0; i < kTimestampedCompressedCases; ++i) {
        infos.push_back(random_timestamped_compressed(rng));
    }
    bool ok = true;
    for (const std::string &info : infos) {
        const std::string line = case_line(info);
        ok = ok && !line.empty();
        *text += line;
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!kHaveX87 || (argc != 2 && !check)) {
        std::fprintf(stderr, kHaveX87 ? "usage: make_golden [--check] FILE\n"
                                      : "make_golden: long double is not x87 here\n");
        return 2;
    }
    std::string text;
    if (!all_cases(&text)) {
        return 1;
    }
    const char *path = argv[argc - 1];
    if (check) {
        const std::string file = test_support::read_file(path);
        if (file != text) {
            std::size_t at = 0;
            while (at < file.size() && at < text.size() && file[at] == text[at]) {
                ++at;
            }
            const std::size_t line_start = text.rfind('\n', at) + 1;
            std::fprintf(stderr,
                         "make_golden: %s is not what this program and x87 compute;\n"
                         "first difference in the line that should read:\n%s\n",
                         path, text.substr(line_start, text.find('\n', at) - line_start).c_str());
            return 1;
        }
        return 0;
    }
    std::FILE *out = std::fopen(path, "wb");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
        std::perror(path);
        return 1;
    }
    return 0;
}
