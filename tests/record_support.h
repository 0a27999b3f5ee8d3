// What the record files a test made hold, read with a reader of the
// tests' own: each file whole (a pcap header and whole records; a map
// file's opening, entries each on a line of its own separated as its
// format separates them, its closing), and the time of each entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text_support.h"

namespace record_support {

// A file's entries: the UTC time of each as the file gives it (a pcap
// record's seconds as a number, a map entry's time as its text), and why
// the file is not whole ("" when it is).
struct Held {
    std::string why;
    std::vector<std::string> times;
};

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The text between `open` and `close` in `line`, or "".
inline std::string between(const std::string &line, const std::string &open,
                           const std::string &close) {
    const std::size_t from = line.find(open);
    if (from == std::string::npos) {
        return "";
    }
    const std::size_t to = line.find(close, from + open.size());
    return to == std::string::npos ? "" : line.substr(from + open.size(), to - from - open.size());
}

// A pcap file as a reader takes it: in either byte order, which its
// magic tells (the writer's own, or a file begun on another machine).
inline Held pcap_held(const std::string &path) {
    Held held;
    const std::string data = test_support::read_file(path);
    std::uint32_t magic = 0;
    if (data.size() >= 24) {
        std::memcpy(&magic, data.data(), sizeof magic);
    }
    const bool swapped = magic == 0xD4C3B2A1u;
    if (data.size() < 24 || (magic != 0xA1B2C3D4u && !swapped)) {
        held.why = "no pcap header";
        return held;
    }
    const auto order = [swapped](std::uint32_t value) {
        return swapped ? (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) |
                             (value << 24)
                       : value;
    };
    std::size_t at = 24;
    while (at < data.size()) {
        std::uint32_t field[4];
        if (at + sizeof field > data.size()) {
            held.why = "a record cut off in its header";
            return held;
        }
        std::memcpy(field, data.data() + at, sizeof field);
        for (std::uint32_t &f : field) {
            f = order(f);
        }
        if (field[2] == 0 || field[2] != field[3] || at + 16 + field[2] > data.size()) {
            held.why = "a record that is not one, at " + std::to_string(at);
            return held;
        }
        held.times.push_back(std::to_string(field[0]));
        at += 16 + field[2];
    }
    return held;
}

inline Held geojson_held(const std::string &path) {
    Held held;
    const std::string text = test_support::read_file(path);
    const std::vector<std::string> lines = lines_of(text);
    if (text.empty() || text.back() != '\n' || lines.size() < 2 ||
        lines.front() !=
            "{\"type\":\"FeatureCollection\",\"generator\":\"posbeam-monitor\",\"features\":[" ||
        lines.back() != "]}") {
        held.why = "no opening and closing of the monitor's";
        return held;
    }
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string &line = lines[i];
        const bool last = i + 2 == lines.size();
        const std::string end = last ? "}}" : "}},";
        if (line.rfind("{\"type\":\"Feature\",", 0) != 0 || line.size() < end.size() ||
            line.compare(line.size() - end.size(), end.size(), end) != 0) {
            held.why = "line " + std::to_string(i) + " is no entry: " + line;
            return held;
        }
        held.times.push_back(between(line, "\"received\":\"", "\""));
    }
    return held;
}

inline Held gpx_held(const std::string &path) {
    Held held;
    const std::string text = test_support::read_file(path);
    const std::vector<std::string> lines = lines_of(text);
    if (text.empty() || text.back() != '\n' || lines.size() < 3 ||
        lines[0] != "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" ||
        lines[1].rfind("<gpx version=\"1.1\" creator=\"posbeam-monitor\"", 0) != 0 ||
        lines.back() != "</gpx>") {
        held.why = "no opening and closing of the monitor's";
        return held;
    }
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.rfind("<wpt lat=\"", 0) != 0 || line.size() < 6 ||
            line.compare(line.size() - 6, 6, "</wpt>") != 0) {
            held.why = "line " + std::to_string(i) + " is no entry: " + line;
            return held;
        }
        held.times.push_back(between(line, "<time>", "</time>"));
    }
    return held;
}

}  // namespace record_support
