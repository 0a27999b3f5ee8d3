// The live map's stations: which station each position goes to, which one
// a new station replaces on a full map, the places killed objects leave
// free, the tracks, what APRS reports add, and the JSON written of them;
// and the --geojson file's entries, which are written the same way.
#include "monitor/map_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/position_file.h"
#include "test_support.h"
#include "translate/translate.h"

namespace {

MonitorPosition position_of(const std::string &source, std::int32_t latitude_units = 0,
                            std::int32_t longitude_units = 0, const char *path = "WIDE2-1") {
    MonitorPosition p{};
    std::snprintf(p.source, sizeof p.source, "%s", source.c_str());
    std::snprintf(p.sender, sizeof p.sender, "%s", source.c_str());
    std::snprintf(p.destination, sizeof p.destination, "APZ001");
    std::snprintf(p.path, sizeof p.path, "%s", path);
    p.latitude_units = latitude_units;
    p.longitude_units = longitude_units;
    p.latitude = coordinate_degrees(latitude_units);
    p.longitude = coordinate_degrees(longitude_units);
    p.altitude = 1000000;
    return p;
}

WallClock second(long long s) {
    return WallClock{s, 0};
}

// A Velmora frame of `position`, its element made of the position.
const Station &hear(MapState *map, const MonitorPosition &position, WallClock at,
                    MapEviction *eviction = nullptr) {
    PositionElement element;
    encode_position_element(position.latitude_units, position.longitude_units, &element);
    MonitorFrame frame{};
    frame.has_position = true;
    frame.position = position;
    frame.information = element.bytes;
    frame.information_length = sizeof element.bytes;
    return map_state_add(map, frame, at, eviction);
}

// An APRS frame from N0CALL to `destination` with `information`, decoded
// as the monitor decodes what it hears.
void decode_aprs_frame(const std::string &information, MonitorFrame *frame,
                       const char *destination = "APRS") {
    FrameImage image{};
    ASSERT_EQ(ax25_encode("N0CALL", destination, "",
                          reinterpret_cast<const std::uint8_t *>(information.data()),
                          information.size(), &image),
              Result::kOk);
    image.bytes[1 + 2 * 7 + 1] = kAx25PidNoLayer3;  // posbeam's encoder puts its own PID
    ASSERT_EQ(monitor_decode_frame(image.bytes, image.length, frame), Result::kOk);
}

std::string station_json(const Station &station) {
    char json[kStationJsonCapacity];
    TextWriter w = text_writer(json, sizeof json);
    put_station_json(&w, station);
    return json;
}

// The map as a plain list: a station is looked for from the first; a new
// one takes the place freed last by a kill, else a new place, else the
// place of the one heard longest ago.
struct ModelMap {
    std::vector<std::string> sources;  // "" for a free place
    std::vector<long long> heard;
    std::vector<long> frames;
    std::vector<std::size_t> free;
    long long clock = 0;

    std::size_t add(const std::string &source) {
        ++clock;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (sources[i] == source) {
                heard[i] = clock;
                ++frames[i];
                return i;
            }
        }
        std::size_t at = sources.size();
        if (!free.empty()) {
            at = free.back();
            free.pop_back();
        } else if (sources.size() < kMapStationsMax) {
            sources.emplace_back();
            heard.push_back(0);
            frames.push_back(0);
        } else {
            at = 0;
            for (std::size_t i = 1; i < sources.size(); ++i) {
                if (heard[i] < heard[at]) {
                    at = i;
                }
            }
        }
        sources[at] = source;
        heard[at] = clock;
        frames[at] = 1;
        return at;
    }

    // The place a kill of `source` frees, or kMapStationsMax for none.
    std::size_t remove(const std::string &source) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (sources[i] == source) {
                sources[i].clear();
                free.push_back(i);
                return i;
            }
        }
        return kMapStationsMax;
    }
};

// Hears `source` on both maps and checks that it went to the same index.
void hear_both(MapState *map, ModelMap *model, const std::string &source, long long at) {
    const Station &s = hear(map, position_of(source), second(at));
    const std::size_t expected = model->add(source);
    ASSERT_EQ(static_cast<std::size_t>(&s - map->stations), expected) << source;
    ASSERT_EQ(s.source, source);
    ASSERT_EQ(s.frames, model->frames[expected]) << source;
}

void expect_same_stations(const MapState &map, const ModelMap &model) {
    ASSERT_EQ(map.count, model.sources.size());
    for (std::size_t i = 0; i < map.count; ++i) {
        EXPECT_EQ(map.stations[i].source, model.sources[i]) << "station " << i;
        EXPECT_EQ(map.stations[i].frames, model.frames[i]) << "station " << i;
    }
}

std::string station_name(std::size_t k) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03zu", k);
    return name;
}

std::string map_geojson(const MapState &map) {
    const auto text = std::make_unique<char[]>(kMapGeoJsonCapacity);
    TextWriter w = text_writer(text.get(), kMapGeoJsonCapacity);
    put_map_geojson(&w, map);
    return text.get();
}

TEST(MapState, AFullMapGivesANewStationThePlaceOfTheOneHeardLongestAgo) {
    const auto map = std::make_unique<MapState>();
    for (std::size_t k = 0; k < kMapStationsMax; ++k) {
        hear(map.get(), position_of(station_name(k)), second(1000));
    }
    ASSERT_EQ(map->count, kMapStationsMax);
    // The first one is heard again: the second is now the one heard longest ago.
    MapEviction eviction{true, PositionKind::kObject, "X"};
    const Station &again = hear(map.get(), position_of(station_name(0)), second(1001), &eviction);
    EXPECT_EQ(&again, &map->stations[0]);
    EXPECT_EQ(again.frames, 2);
    EXPECT_FALSE(eviction.evicted) << "a station heard again makes no room";
    const Station &first_new = hear(map.get(), position_of("NEW-1"), second(1002), &eviction);
    EXPECT_EQ(&first_new, &map->stations[1]);
    EXPECT_EQ(first_new.frames, 1);
    EXPECT_TRUE(eviction.evicted);
    EXPECT_STREQ(eviction.source, station_name(1).c_str()) << "the one let go is named";
    EXPECT_EQ(map->count, kMapStationsMax);
    // Then the third is heard again, and the fourth goes next.
    hear(map.get(), position_of(station_name(2)), second(1003));
    const Station &second_new = hear(map.get(), position_of("NEW-2"), second(1004));
    EXPECT_EQ(&second_new, &map->stations[3]);
    // Each station kept its place; the ones replaced are gone.
    for (std::size_t k = 0; k < kMapStationsMax; ++k) {
        const std::string expected = k == 1 ? "NEW-1" : k == 3 ? "NEW-2" : station_name(k);
        EXPECT_EQ(map->stations[k].source, expected) << "station " << k;
    }
    const Station &replaced_back = hear(map.get(), position_of(station_name(1)), second(1005));
    EXPECT_EQ(&replaced_back, &map->stations[4]) << "a station replaced comes back as a new one";
    EXPECT_EQ(replaced_back.frames, 1);
    const std::string geojson = map_geojson(*map);
    std::size_t points = 0;
    for (std::size_t at = geojson.find("\"Point\""); at != std::string::npos;
         at = geojson.find("\"Point\"", at + 1)) {
        ++points;
    }
    EXPECT_EQ(points, kMapStationsMax);
    EXPECT_EQ(geojson.find("\"source\":\"S003\""), std::string::npos);
}

// Sources heard in an uneven mix, more of them than the map holds: every
// position goes to the station the plain list gives it.
TEST(MapState, EachPositionGoesWhereThePlainListPutsIt) {
    const auto map = std::make_unique<MapState>();
    ModelMap model;
    std::uint32_t random = 20261222;
    for (long long i = 0; i < 20000; ++i) {
        random = random * 1664525u + 1013904223u;
        // Half the time one of a few busy stations, else one of 400.
        const std::size_t k = (random >> 16) % 2 == 0 ? (random >> 20) % 8 : (random >> 8) % 400;
        ASSERT_NO_FATAL_FAILURE(hear_both(map.get(), &model, station_name(k), i));
        if (i % 97 == 0) {
            ASSERT_NO_FATAL_FAILURE(expect_same_stations(*map, model));
        }
    }
    expect_same_stations(*map, model);
}

// Sources whose search begins at the same slot, at the table's end (so
// their run of slots wraps round to its start) and at its start, with
// others between: found, replaced and found again as the plain list does.
TEST(MapState, SourcesThatShareTheirFirstSlotAreStillFoundAndReplaced) {
    std::vector<std::string> sources;
    std::size_t at_end = 0;
    std::size_t at_start = 0;
    for (unsigned n = 0; at_end < 150 || at_start < 150; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "C%u", n);
        const std::size_t home = map_index_home_slot(name);
        if (home == kMapIndexSlots - 2 && at_end < 150) {
            sources.emplace_back(name);
            ++at_end;
        } else if (home == 0 && at_start < 150) {
            sources.emplace_back(name);
            ++at_start;
        } else if (n % 500 == 0) {
            sources.emplace_back(name);
        }
    }
    ASSERT_GT(sources.size(), 300u);
    const auto map = std::make_unique<MapState>();
    ModelMap model;
    long long at = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            ASSERT_NO_FATAL_FAILURE(hear_both(map.get(), &model, sources[i], ++at));
            // Each fifth heard again at once, and one from further back.
            if (i % 5 == 0) {
                ASSERT_NO_FATAL_FAILURE(hear_both(map.get(), &model, sources[i], ++at));
                ASSERT_NO_FATAL_FAILURE(hear_both(map.get(), &model, sources[i / 2], ++at));
            }
        }
        ASSERT_NO_FATAL_FAILURE(expect_same_stations(*map, model));
    }
}

std::string degrees(std::int32_t units) {
    char text[32];
    TextWriter w = text_writer(text, sizeof text);
    put_degrees(&w, units);
    return text;
}

// The element of a position as the map writes it, worked out here.
std::string element_hex(std::int32_t latitude, std::int32_t longitude) {
    PositionElement e;
    encode_position_element(latitude, longitude, &e);
    std::string hex;
    for (const std::uint8_t byte : e.bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

TEST(MapState, TheTrackIsTheLastTwentyPositionsOldestFirst) {
    const auto map = std::make_unique<MapState>();
    constexpr int kPositions = kTrackPointsMax + 1;
    auto latitude = [](int k) { return static_cast<std::int32_t>(k * 1000003); };
    auto longitude = [](int k) { return static_cast<std::int32_t>(-k * 7777777); };
    for (int k = 1; k <= kPositions; ++k) {
        hear(map.get(), position_of("N0CALL", latitude(k), longitude(k)), second(1797927200 + k));
    }
    ASSERT_EQ(map->count, 1u);
    char json[kStationJsonCapacity];
    TextWriter w = text_writer(json, sizeof json);
    put_station_json(&w, map->stations[0]);
    std::string track;
    std::string line;
    for (int k = 2; k <= kPositions; ++k) {
        track += (k > 2 ? ",[" : "[") + degrees(latitude(k)) + "," + degrees(longitude(k)) + "]";
        line += (k > 2 ? ",[" : "[") + degrees(longitude(k)) + "," + degrees(latitude(k)) + "]";
    }
    EXPECT_EQ(std::string(json),
              "{\"source\":\"N0CALL\",\"kind\":\"element\","
              "\"header\":\"N0CALL\\u003eAPZ001,WIDE2-1\","
              "\"received\":\"2026-12-22T08:13:41Z\",\"frames\":21,\"element\":\"" +
                  element_hex(latitude(kPositions), longitude(kPositions)) + "\",\"track\":[" +
                  track + "]}");
    EXPECT_EQ(map_geojson(*map),
              "{\"type\":\"FeatureCollection\",\"features\":[\n"
              "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[" +
                  degrees(longitude(kPositions)) + "," + degrees(latitude(kPositions)) +
                  "]},\"properties\":{\"source\":\"N0CALL\",\"kind\":\"element\","
                  "\"header\":\"N0CALL\\u003eAPZ001,WIDE2-1\","
                  "\"received\":\"2026-12-22T08:13:41Z\",\"frames\":21,\"element\":\"" +
                  element_hex(latitude(kPositions), longitude(kPositions)) +
                  "\"}},\n"
                  "{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":[" +
                  line + "]},\"properties\":{\"source\":\"N0CALL\",\"track\":true}}\n]}\n");
}

// What comes from the air is escaped, safe inside HTML too; a station with
// one position has a Point and no LineString.
TEST(MapState, TheJsonEscapesWhatComesFromTheAir) {
    const auto map = std::make_unique<MapState>();
    hear(map.get(), position_of("A\"\\&<", 0x22E2CC0A, -0x33388277, "W&<>-1*,X"),
         second(1797927200));
    char json[kStationJsonCapacity];
    TextWriter w = text_writer(json, sizeof json);
    put_station_json(&w, map->stations[0]);
    EXPECT_STREQ(json,
                 "{\"source\":\"A\\\"\\\\\\u0026\\u003c\",\"kind\":\"element\","
                 "\"header\":\"A\\\"\\\\\\u0026\\u003c\\u003eAPZ001,W\\u0026\\u003c\\u003e-1*,X\","
                 "\"received\":\"2026-12-22T08:13:20Z\",\"frames\":1,"
                 "\"element\":\"0c1022e2cc0accc77d890f4240\","
                 "\"track\":[[49.058333,-72.029167]]}");
    EXPECT_EQ(map_geojson(*map),
              "{\"type\":\"FeatureCollection\",\"features\":[\n"
              "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
              "[-72.029167,49.058333]},\"properties\":{\"source\":\"A\\\"\\\\\\u0026\\u003c\","
              "\"kind\":\"element\","
              "\"header\":\"A\\\"\\\\\\u0026\\u003c\\u003eAPZ001,W\\u0026\\u003c\\u003e-1*,X\","
              "\"received\":\"2026-12-22T08:13:20Z\",\"frames\":1,"
              "\"element\":\"0c1022e2cc0accc77d890f4240\"}}\n]}\n");
}

struct AprsStationCase {
    const char *destination;
    std::string information;
    std::string json;  // with "received" and "frames" of one frame at 08:13:20
};

// What each kind of APRS report leaves on its station, as the JSON says it:
// the symbol, course and speed when known, the comment escaped and cut,
// an object's or item's name and sender.
TEST(MapState, AprsStationsKeepTheSymbolCourseSpeedAndComment) {
    const std::string at = "\"received\":\"2026-12-22T08:13:20Z\",\"frames\":1,";
    const std::string here = "\"track\":[[49.058333,-72.029167]]}";
    const AprsStationCase cases[] = {
        {"APRS", "!4903.50N/07201.75W-Test 001234",
         "{\"source\":\"N0CALL\",\"kind\":\"position\",\"header\":\"N0CALL\\u003eAPRS\"," + at +
             "\"symbol\":\"/-\",\"comment\":\"Test 001234\"," + here},
        {"APRS", "@092345/4903.50N/07201.75W>088/036",
         "{\"source\":\"N0CALL\",\"kind\":\"position\",\"header\":\"N0CALL\\u003eAPRS\"," + at +
             "\"symbol\":\"/\\u003e\",\"course\":88,\"speed\":36,\"comment\":\"\"," + here},
        {"APRS", "!4903.50N/07201.75W>000/010",
         "{\"source\":\"N0CALL\",\"kind\":\"position\",\"header\":\"N0CALL\\u003eAPRS\"," + at +
             "\"symbol\":\"/\\u003e\",\"speed\":10,\"comment\":\"\"," + here},
        {"S32UVT", "`(_fn\"Oj/\x01",
         "{\"source\":\"N0CALL\",\"kind\":\"position\",\"header\":\"N0CALL\\u003eS32UVT\"," + at +
             "\"symbol\":\"/j\",\"course\":251,\"speed\":20,\"comment\":\"\\u0001\","
             "\"track\":[[33.427333,-112.129000]]}"},
        {"APRS", ";LEADER   *092345z4903.50N/07201.75W>088/036",
         "{\"source\":\"LEADER\",\"kind\":\"object\",\"header\":\"N0CALL\\u003eAPRS\"," + at +
             "\"sender\":\"N0CALL\",\"symbol\":\"/\\u003e\",\"course\":88,\"speed\":36,"
             "\"comment\":\"\"," +
             here},
        {"APRS", ")AID #2!4903.50N\\07201.75WA",
         "{\"source\":\"AID #2\",\"kind\":\"item\",\"header\":\"N0CALL\\u003eAPRS\"," + at +
             "\"sender\":\"N0CALL\",\"symbol\":\"\\\\A\",\"comment\":\"\"," + here},
        {"APRS", "!4903.50N/07201.75W-<b>X</b> \"q\" \xc3\xa9\t& \xe9 \xf0\x9f\x93\xa1\xe2\x80\xae",
         "{\"source\":\"N0CALL\",\"kind\":\"position\",\"header\":\"N0CALL\\u003eAPRS\"," + at +
             "\"symbol\":\"/-\",\"comment\":\"\\u003cb\\u003eX\\u003c/b\\u003e \\\"q\\\" "
             "\\u00e9\\u0009\\u0026 \\ufffd \\ud83d\\udce1\\u202e\"," +
             here},
        {"APRS", "!4903.50N/07201.75W-" + std::string(100, 'c'),
         "{\"source\":\"N0CALL\",\"kind\":\"position\",\"header\":\"N0CALL\\u003eAPRS\"," + at +
             "\"symbol\":\"/-\",\"comment\":\"" + std::string(kStationCommentCapacity - 4, 'c') +
             "...\"," + here},
    };
    for (const AprsStationCase &c : cases) {
        SCOPED_TRACE(c.information);
        MonitorFrame frame;
        ASSERT_NO_FATAL_FAILURE(decode_aprs_frame(c.information, &frame, c.destination));
        ASSERT_TRUE(frame.has_position);
        const auto map = std::make_unique<MapState>();
        const Station &s = map_state_add(map.get(), frame, second(1797927200));
        EXPECT_EQ(station_json(s), c.json);
        const std::string geojson = map_geojson(*map);
        const std::string properties = c.json.substr(0, c.json.find(",\"track\"")) + "}}";
        EXPECT_NE(geojson.find("\"properties\":" + properties), std::string::npos) << geojson;
    }
}

// The station is what its last frame says: a Velmora station heard next
// by APRS loses its element, and a comment the next report lacks is gone.
TEST(MapState, AStationIsWhatItsLastFrameSays) {
    const auto map = std::make_unique<MapState>();
    hear(map.get(), position_of("N0CALL", 0x22E2CC0A, -0x33388277, ""), second(1797927200));
    MonitorFrame frame;
    ASSERT_NO_FATAL_FAILURE(decode_aprs_frame("!4903.50N/07201.75W-Test", &frame));
    map_state_add(map.get(), frame, second(1797927201));
    ASSERT_NO_FATAL_FAILURE(decode_aprs_frame("!4903.50N/07201.75W>", &frame));
    const Station &s = map_state_add(map.get(), frame, second(1797927202));
    EXPECT_EQ(station_json(s),
              "{\"source\":\"N0CALL\",\"kind\":\"position\",\"header\":\"N0CALL\\u003eAPRS\","
              "\"received\":\"2026-12-22T08:13:22Z\",\"frames\":3,\"symbol\":\"/\\u003e\","
              "\"comment\":\"\",\"track\":[[49.058333,-72.029167],[49.058333,-72.029167],"
              "[49.058333,-72.029167]]}");
    EXPECT_EQ(map->count, 1u);
}

// A killed object or item leaves its place free, the others keep theirs
// and are still found; a kill takes off no station's own position; the
// next new station takes the place.
TEST(MapState, AKilledObjectLeavesItsPlaceForTheNextNewStation) {
    const auto map = std::make_unique<MapState>();
    const char *reports[] = {"!4903.50N/07201.75W-", ";LEADER   *092345z4903.50N/07201.75W>",
                             ")AID #2!4903.50N/07201.75WA"};
    for (const char *information : reports) {
        MonitorFrame frame;
        ASSERT_NO_FATAL_FAILURE(decode_aprs_frame(information, &frame));
        map_state_add(map.get(), frame, second(1797927200));
    }
    hear(map.get(), position_of("W1AW"), second(1797927201));
    ASSERT_EQ(map->count, 4u);

    MonitorFrame kill;
    ASSERT_NO_FATAL_FAILURE(decode_aprs_frame(";LEADER   _092345z4903.50N/07201.75W>", &kill));
    ASSERT_TRUE(kill.kills);
    std::size_t index = kMapStationsMax;
    ASSERT_EQ(map_state_remove(map.get(), kill.position.source, &index), Result::kOk);
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(map->stations[1].used);
    EXPECT_EQ(map->count, 4u) << "the others keep their places";
    EXPECT_EQ(map_state_remove(map.get(), "LEADER", &index), Result::kFailed) << "gone already";
    EXPECT_EQ(map_state_remove(map.get(), "N0CALL", &index), Result::kFailed)
        << "a station's own APRS position";
    EXPECT_EQ(map_state_remove(map.get(), "W1AW", &index), Result::kFailed) << "a Velmora station";
    const std::string geojson = map_geojson(*map);
    EXPECT_EQ(geojson.find("LEADER"), std::string::npos);
    for (const char *kept : {"\"N0CALL\"", "\"AID #2\"", "\"W1AW\""}) {
        EXPECT_NE(geojson.find(kept), std::string::npos) << kept;
    }

    EXPECT_EQ(&hear(map.get(), position_of("W1AW"), second(1797927202)), &map->stations[3]);
    const Station &next = hear(map.get(), position_of("NEW-1"), second(1797927203));
    EXPECT_EQ(&next, &map->stations[1]) << "the free place";
    EXPECT_TRUE(next.used);
    EXPECT_EQ(next.frames, 1);
    EXPECT_EQ(&hear(map.get(), position_of("NEW-2"), second(1797927204)), &map->stations[4]);
    ASSERT_EQ(map_state_remove(map.get(), "AID #2", &index), Result::kOk);
    EXPECT_EQ(index, 2u);
    MonitorFrame again;
    ASSERT_NO_FATAL_FAILURE(decode_aprs_frame(";LEADER   *092345z4903.50N/07201.75W>", &again));
    const Station &back = map_state_add(map.get(), again, second(1797927205));
    EXPECT_EQ(&back, &map->stations[2]) << "a killed object heard again is a new station";
    EXPECT_EQ(back.frames, 1);
}

// A station's own position and an object or item named like it are two
// things: the object neither takes the station's place nor moves it, its
// kill takes off the object alone, and no kill takes off the station.
TEST(MapState, AnObjectNamedLikeAStationIsAnotherThing) {
    const auto map = std::make_unique<MapState>();
    MonitorFrame frame;
    ASSERT_NO_FATAL_FAILURE(decode_aprs_frame("!4903.50N/07201.75W-", &frame));
    std::snprintf(frame.position.source, sizeof frame.position.source, "N0OPR-7");
    std::snprintf(frame.position.sender, sizeof frame.position.sender, "N0OPR-7");
    const Station &station = map_state_add(map.get(), frame, second(1797927200));
    const std::size_t at = static_cast<std::size_t>(&station - map->stations);
    MonitorFrame object;
    ASSERT_NO_FATAL_FAILURE(decode_aprs_frame(";N0OPR-7  *092345z4500.00N/07300.00W>", &object));
    ASSERT_EQ(object.position.kind, PositionKind::kObject);
    const Station &named = map_state_add(map.get(), object, second(1797927201));
    EXPECT_NE(&named, &map->stations[at]) << "another entry";
    EXPECT_EQ(map->count, 2u);
    const Station &s = map->stations[at];
    EXPECT_EQ(s.kind, PositionKind::kPosition);
    EXPECT_EQ(s.frames, 1);
    EXPECT_EQ(s.track_count, 1u) << "its track runs to no fake point";
    EXPECT_STREQ(named.source, "N0OPR-7");
    EXPECT_STREQ(named.sender, "N0CALL");
    EXPECT_EQ(named.kind, PositionKind::kObject);
    // An item of the same name is the object's thing, not the station's.
    MonitorFrame item;
    ASSERT_NO_FATAL_FAILURE(decode_aprs_frame(")N0OPR-7!4500.00N/07300.00W>", &item));
    EXPECT_EQ(&map_state_add(map.get(), item, second(1797927202)), &named);
    EXPECT_EQ(named.kind, PositionKind::kItem);

    std::size_t index = kMapStationsMax;
    PositionKind kind = PositionKind::kElement;
    ASSERT_EQ(map_state_remove(map.get(), "N0OPR-7", &index, &kind), Result::kOk);
    EXPECT_EQ(index, static_cast<std::size_t>(&named - map->stations));
    EXPECT_EQ(kind, PositionKind::kItem);
    EXPECT_EQ(map_state_remove(map.get(), "N0OPR-7", &index), Result::kFailed)
        << "a second kill finds no object, and leaves the station";
    EXPECT_TRUE(map->stations[at].used);
    EXPECT_EQ(map->stations[at].kind, PositionKind::kPosition);
    const std::string geojson = map_geojson(*map);
    EXPECT_NE(geojson.find("\"source\":\"N0OPR-7\",\"kind\":\"position\""), std::string::npos);
    EXPECT_EQ(geojson.find("\"kind\":\"item\""), std::string::npos);
}

// Names are their bytes: two objects whose names need many escapes when
// printed are two things.
TEST(MapState, NamesThatNeedManyEscapesStayApart) {
    const auto map = std::make_unique<MapState>();
    for (const char *information : {";\"\"\"\"\"\"\"A1*092345z4500.00N/07300.00W>",
                                    ";\"\"\"\"\"\"\"B2*092345z4600.00N/07300.00W>",
                                    ";\\\\\\\\\\\\\\A1*092345z4700.00N/07300.00W>"}) {
        MonitorFrame frame;
        ASSERT_NO_FATAL_FAILURE(decode_aprs_frame(information, &frame));
        map_state_add(map.get(), frame, second(1797927200));
    }
    ASSERT_EQ(map->count, 3u);
    EXPECT_STREQ(map->stations[0].source, "\"\"\"\"\"\"\"A1");
    EXPECT_STREQ(map->stations[1].source, "\"\"\"\"\"\"\"B2");
    EXPECT_STREQ(map->stations[2].source, "\\\\\\\\\\\\\\A1");
    const std::string opening = "{\"source\":\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"A1\",";
    EXPECT_EQ(station_json(map->stations[0]).substr(0, opening.size()), opening);
}

// An object of `name` at no particular place.
const Station &hear_object(MapState *map, const std::string &name, long long at) {
    MonitorFrame frame{};
    frame.has_position = true;
    frame.position = position_of(name);
    frame.position.kind = PositionKind::kObject;
    frame.is_aprs = true;
    frame.aprs.type = AprsType::kObject;
    return map_state_add(map, frame, second(at));
}

// Objects heard and killed in an uneven mix, more names than the map
// holds: every one goes where the plain list puts it, and each kill frees
// the place the list frees.
TEST(MapState, ObjectsHeardAndKilledGoWhereThePlainListPutsThem) {
    const auto map = std::make_unique<MapState>();
    ModelMap model;
    std::uint32_t random = 20261223;
    for (long long i = 0; i < 20000; ++i) {
        random = random * 1664525u + 1013904223u;
        const std::string name = station_name((random >> 8) % 300);
        if ((random >> 24) % 4 == 0) {
            std::size_t index = kMapStationsMax;
            const std::size_t expected = model.remove(name);
            const Result removed = map_state_remove(map.get(), name.c_str(), &index);
            ASSERT_EQ(removed, expected < kMapStationsMax ? Result::kOk : Result::kFailed) << name;
            if (removed == Result::kOk) {
                ASSERT_EQ(index, expected) << name;
            }
        } else {
            const Station &s = hear_object(map.get(), name, i);
            ASSERT_EQ(static_cast<std::size_t>(&s - map->stations), model.add(name)) << name;
        }
        if (i % 101 == 0 || i == 19999) {
            ASSERT_EQ(map->count, model.sources.size());
            for (std::size_t k = 0; k < map->count; ++k) {
                ASSERT_EQ(map->stations[k].used, !model.sources[k].empty()) << k;
                if (map->stations[k].used) {
                    ASSERT_EQ(map->stations[k].source, model.sources[k]) << k;
                }
            }
        }
    }
}

TEST(JsonText, EscapesQuotesBackslashesControlsAndMarkup) {
    char out[64];
    TextWriter w = text_writer(out, sizeof out);
    put_json_text(&w, "a\"b\\c\x01\x1f<>&\x7f\xe9 ~");
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u0001\\u001f\\u003c\\u003e\\u0026\\u007f\\ufffd ~");
}

// UTF-8 as its characters, so that a reader of the JSON has the text's
// characters; every byte that is no whole, shortest UTF-8 of a character
// as U+FFFD.
TEST(JsonText, GivesUtf8AsItsCharactersAndOtherBytesAsTheReplacement) {
    const struct {
        const char *text;
        const char *json;
    } cases[] = {
        {"Caf\xc3\xa9", "Caf\\u00e9"},
        {"\xe2\x82\xac"
         "1",
         "\\u20ac1"},
        {"\xf0\x9f\x93\xa1", "\\ud83d\\udce1"},
        {"\xf4\x8f\xbf\xbf", "\\udbff\\udfff"},
        {"\xc2\x85\xe2\x80\xae", "\\u0085\\u202e"},
        {"\xc0\xaf", "\\ufffd\\ufffd"},
        {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
        {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"\xe2\x82x", "\\ufffd\\ufffdx"},
        {"\xc3", "\\ufffd"},
    };
    for (const auto &c : cases) {
        char out[64];
        TextWriter w = text_writer(out, sizeof out);
        put_json_text(&w, c.text);
        EXPECT_STREQ(out, c.json) << test_support::escaped(c.text);
    }
}

// Each entry follows the ones before it, also those of an earlier run, and
// the file ends closed after each.
// A map file past 2 GiB (a station of some years) goes on, on 32-bit
// systems too. The file is made sparse, quickly: the monitor's own opening
// and first entry, a hole, and its last entry and closing past 2 GiB. The
// hole reads as zero bytes, which no JSON has; the monitor reads only the
// opening (which names it as the generator) and the end, to find its last
// whole entry, so it takes the file as the one it wrote.
TEST(PositionFile, AFilePastTwoGibibytesGoesOn) {
    test_support::TempFile small("", "small.geojson");
    char reason[kPositionFileReasonCapacity];
    PositionFile map{};
    ASSERT_EQ(position_file_open(&map, small.path().c_str(), PositionFormat::kGeoJson, reason),
              Result::kOk);
    ASSERT_EQ(position_file_add(&map, position_of("N0CALL", 1, 2), second(1797927200)),
              Result::kOk);
    ASSERT_EQ(position_file_add(&map, position_of("N1ABC", 3, 4), second(1797927201)), Result::kOk);
    position_file_close(&map);
    const std::string text = test_support::read_file(small.path());
    const std::size_t second_entry = text.find(",\n{");
    ASSERT_NE(second_entry, std::string::npos);
    const std::string head = text.substr(0, second_entry + 1);  // the opening, an entry, ','
    const std::string tail = text.substr(second_entry + 1);     // "\n" the entry, the closing
    const off_t far = (off_t{1} << 31) + 4096;
    test_support::TempFile big("", "big.geojson");
    const int fd = open(big.path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), far), static_cast<ssize_t>(tail.size()));
    close(fd);
    ASSERT_EQ(position_file_open(&map, big.path().c_str(), PositionFormat::kGeoJson, reason),
              Result::kOk)
        << reason;
    EXPECT_EQ(map.file.tail, RecordTail::kWhole) << "nothing of its end dropped";
    ASSERT_EQ(position_file_add(&map, position_of("N2DEF", 5, 6), second(1797927202)), Result::kOk);
    position_file_close(&map);
    struct stat st;
    ASSERT_EQ(stat(big.path().c_str(), &st), 0);
    ASSERT_GT(st.st_size, far);
    const std::size_t end_length = static_cast<std::size_t>(st.st_size - far);
    std::string end(end_length, '\0');
    const int in = open(big.path().c_str(), O_RDONLY);
    ASSERT_EQ(pread(in, end.data(), end.size(), far), static_cast<ssize_t>(end.size()));
    close(in);
    const std::string before_closing = tail.substr(0, tail.size() - 4);
    EXPECT_EQ(end.substr(0, before_closing.size() + 2), before_closing + ",\n")
        << "the new entry follows the last one, past 2 GiB";
    EXPECT_NE(end.find("\"source\":\"N2DEF\""), std::string::npos);
    EXPECT_EQ(end.substr(end.size() - 4), "\n]}\n");
}

TEST(PositionFile, GeoJsonEntriesFollowEachOtherAcrossRuns) {
    test_support::TempFile file("", "m.geojson");
    char reason[kPositionFileReasonCapacity];
    PositionFile map{};
    ASSERT_EQ(position_file_open(&map, file.path().c_str(), PositionFormat::kGeoJson, reason),
              Result::kOk);
    ASSERT_EQ(
        position_file_add(&map, position_of("N0CALL", 0x22E2CC0A, -0x33388277), second(1797927200)),
        Result::kOk);
    ASSERT_EQ(position_file_add(&map, position_of("A\"\\&<", 1 << 28, -(1 << 29), "W&<>-1*,X"),
                                second(1797927201)),
              Result::kOk);
    position_file_close(&map);
    ASSERT_EQ(position_file_open(&map, file.path().c_str(), PositionFormat::kGeoJson, reason),
              Result::kOk)
        << reason;
    ASSERT_EQ(position_file_add(&map, position_of("N1ABC-9", -1, 1, ""), second(1797927202)),
              Result::kOk);
    position_file_close(&map);
    std::ifstream in(file.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(
        text.str(),
        "{\"type\":\"FeatureCollection\",\"generator\":\"posbeam-monitor\","
        "\"features\":[\n"
        "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
        "[-72.029167,49.058333]},\"properties\":{\"source\":\"N0CALL\",\"kind\":\"element\","
        "\"destination\":\"APZ001\",\"path\":\"WIDE2-1\","
        "\"received\":\"2026-12-22T08:13:20Z\"}},\n"
        "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
        "[-45.000000,22.500000]},\"properties\":{\"source\":\"A\\\"\\\\\\u0026\\u003c\","
        "\"kind\":\"element\",\"destination\":\"APZ001\",\"path\":\"W\\u0026\\u003c\\u003e-1*,X\","
        "\"received\":\"2026-12-22T08:13:21Z\"}},\n"
        "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
        "[0.000000,-0.000000]},\"properties\":{\"source\":\"N1ABC-9\",\"kind\":\"element\","
        "\"destination\":\"APZ001\",\"path\":\"\","
        "\"received\":\"2026-12-22T08:13:22Z\"}}\n]}\n");
}

// What each kind of position leaves in the files: its kind, and an
// object's or item's sender, the source of the header its description
// gives.
TEST(PositionFile, EntriesNameTheirKindAndAnObjectsSender) {
    MonitorPosition station = position_of("N0OPR-7", 0x22E2CC0A, -0x33388277);
    station.kind = PositionKind::kPosition;
    MonitorPosition object = position_of("N0OPR-7", 1 << 28, -(1 << 29), "");
    object.kind = PositionKind::kObject;
    std::snprintf(object.sender, sizeof object.sender, "N0EVL");
    const struct {
        PositionFormat format;
        const char *name;
        std::string entries;
    } cases[] = {
        {PositionFormat::kGeoJson, "k.geojson",
         "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
         "[-72.029167,49.058333]},\"properties\":{\"source\":\"N0OPR-7\",\"kind\":\"position\","
         "\"destination\":\"APZ001\",\"path\":\"WIDE2-1\",\"received\":\"2026-12-22T08:13:20Z\"}},"
         "\n"
         "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
         "[-45.000000,22.500000]},\"properties\":{\"source\":\"N0OPR-7\",\"kind\":\"object\","
         "\"sender\":\"N0EVL\",\"destination\":\"APZ001\",\"path\":\"\","
         "\"received\":\"2026-12-22T08:13:21Z\"}}\n]}\n"},
        {PositionFormat::kGpx, "k.gpx",
         "<wpt lat=\"49.058333\" lon=\"-72.029167\"><time>2026-12-22T08:13:20Z</time>"
         "<name>N0OPR-7</name><desc>N0OPR-7&gt;APZ001,WIDE2-1</desc><type>position</type></wpt>\n"
         "<wpt lat=\"22.500000\" lon=\"-45.000000\"><time>2026-12-22T08:13:21Z</time>"
         "<name>N0OPR-7</name><desc>N0EVL&gt;APZ001</desc><src>N0EVL</src><type>object</type>"
         "</wpt>\n</gpx>\n"},
    };
    for (const auto &c : cases) {
        test_support::TempFile file("", c.name);
        char reason[kPositionFileReasonCapacity];
        PositionFile map{};
        ASSERT_EQ(position_file_open(&map, file.path().c_str(), c.format, reason), Result::kOk);
        ASSERT_EQ(position_file_add(&map, station, second(1797927200)), Result::kOk);
        ASSERT_EQ(position_file_add(&map, object, second(1797927201)), Result::kOk);
        position_file_close(&map);
        const std::string text = test_support::read_file(file.path());
        ASSERT_GE(text.size(), c.entries.size());
        EXPECT_EQ(text.substr(text.size() - c.entries.size()), c.entries) << c.name;
    }
}

// A file an earlier version wrote, whose entries have neither kind nor
// sender, goes on after an upgrade: its entries are kept, cut or whole,
// and the new ones follow in the new form.
TEST(PositionFile, AFileOfTheOlderFormGoesOn) {
    const std::string geojson_entry =
        "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
        "[-72.029167,49.058333]},\"properties\":{\"source\":\"N0CALL\",\"destination\":\"APZ001\","
        "\"path\":\"WIDE2-1\",\"received\":\"2026-12-22T08:13:20Z\"}}";
    const std::string gpx_entry =
        "<wpt lat=\"49.058333\" lon=\"-72.029167\"><time>2026-12-22T08:13:20Z</time>"
        "<name>N0CALL</name><desc>N0CALL&gt;APZ001,WIDE2-1</desc></wpt>";
    const std::string geojson_opening =
        "{\"type\":\"FeatureCollection\",\"generator\":\"posbeam-monitor\",\"features\":[\n";
    const std::string gpx_opening =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" "
        "creator=\"posbeam-monitor\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    const struct {
        PositionFormat format;
        std::string text;  // what the earlier version left
        std::string kept;  // the text before the new entry
        bool cut;
    } cases[] = {
        {PositionFormat::kGeoJson,
         geojson_opening + geojson_entry + ",\n" + geojson_entry + "\n]}\n",
         geojson_opening + geojson_entry + ",\n" + geojson_entry + ",\n", false},
        {PositionFormat::kGeoJson,
         "{\"type\":\"FeatureCollection\",\"features\":[\n" + geojson_entry + "\n]}\n",
         "{\"type\":\"FeatureCollection\",\"features\":[\n" + geojson_entry + ",\n", false},
        {PositionFormat::kGeoJson,
         geojson_opening + geojson_entry + ",\n" + geojson_entry.substr(0, 50),
         geojson_opening + geojson_entry + ",\n", true},
        {PositionFormat::kGpx, gpx_opening + gpx_entry + "\n" + gpx_entry + "\n</gpx>\n",
         gpx_opening + gpx_entry + "\n" + gpx_entry + "\n", false},
        {PositionFormat::kGpx, gpx_opening + gpx_entry + "\n" + gpx_entry.substr(0, 70),
         gpx_opening + gpx_entry + "\n", true},
    };
    MonitorPosition next = position_of("N1ABC", 0x22E2CC0A, -0x33388277);
    next.kind = PositionKind::kItem;
    std::snprintf(next.sender, sizeof next.sender, "N0CALL");
    for (const auto &c : cases) {
        test_support::TempFile file(c.text, "older");
        char reason[kPositionFileReasonCapacity];
        PositionFile map{};
        ASSERT_EQ(position_file_open(&map, file.path().c_str(), c.format, reason), Result::kOk)
            << reason << "\n"
            << c.text;
        EXPECT_EQ(map.file.tail == RecordTail::kCutOff, c.cut);
        ASSERT_EQ(position_file_add(&map, next, second(1797927201)), Result::kOk);
        position_file_close(&map);
        const std::string text = test_support::read_file(file.path());
        EXPECT_EQ(text.substr(0, c.kept.size()), c.kept);
        EXPECT_NE(text.find(c.format == PositionFormat::kGeoJson ? "\"kind\":\"item\",\"sender\""
                                                                 : "<src>N0CALL</src><type>item",
                            c.kept.size()),
                  std::string::npos)
            << "the new entry follows in the new form: " << text;
    }
}

}  // namespace
