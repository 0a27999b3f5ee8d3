// gpsd's JSON reports read into the tracker's fields: real report lines
// (gpsd 3.22's own, as gpsfake gave them), and lines that must be refused,
// over-long and malformed ones among them.
#include "run/tracker/gpsd_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

Result parse(const std::string &line, GpsdReport *report) {
    return gpsd_parse_report(line.data(), line.size(), report);
}

TEST(GpsdReport, ReadsTheFixOfATpvReport) {
    const struct {
        const char *line;
        int mode;
        bool has_position;
        double lat, lon;
        bool has_speed;
        double speed;
        bool has_track;
        double track;
    } cases[] = {
        {R"({"class":"TPV","device":"/dev/pts/2","mode":3,"time":"2026-12-24T17:00:01.000Z",)"
         R"("ept":0.005,"lat":49.000000000,"lon":-71.999810000,"altHAE":100.0000,"epv":34.500,)"
         R"("track":90.0000,"magtrack":73.9087,"magvar":-16.1,"speed":13.890,"climb":0.000})",
         3, true, 49.0, -71.99981, true, 13.89, true, 90.0},
        // A report of the cycle's first sentence: no speed or course yet.
        {R"({"class":"TPV","device":"/dev/pts/2","mode":2,"lat":-33.937500123,"lon":151.2083,)"
         R"("eph":19.000})",
         2, true, -33.937500123, 151.2083, false, 0, false, 0},
        // No fix: mode 1 and nothing else.
        {R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})", 1, false, 0, 0, false, 0, false, 0},
        // Blanks anywhere JSON allows them, the class last, exponents.
        {" { \"mode\" : 3 , \"lat\" : 4.9E1 , \"lon\" : -7.2e+1 , \"speed\" : 0 , "
         "\"class\" : \"TPV\" } ",
         3, true, 49.0, -72.0, true, 0, false, 0},
        // The edges of the ranges.
        {R"({"class":"TPV","mode":3,"lat":-90,"lon":180,"track":360,"speed":0.0})", 3, true, -90,
         180, true, 0, true, 360},
        // Fields the tracker does not read, of every kind, nested.
        {R"({"class":"TPV","mode":3,"lat":1.5,"lon":2.5,"x":[1,[2,{"a":null}],"\u00e9\n"],)"
         R"("y":{"z":false,"w":true}})",
         3, true, 1.5, 2.5, false, 0, false, 0},
    };
    for (const auto &c : cases) {
        GpsdReport r{};
        ASSERT_EQ(parse(c.line, &r), Result::kOk) << c.line;
        EXPECT_EQ(r.kind, GpsdClass::kTpv) << c.line;
        EXPECT_EQ(r.mode, c.mode) << c.line;
        EXPECT_EQ(r.has_position, c.has_position) << c.line;
        if (c.has_position) {
            // Exactly the number written: from_chars rounds correctly.
            EXPECT_EQ(r.latitude, c.lat) << c.line;
            EXPECT_EQ(r.longitude, c.lon) << c.line;
        }
        EXPECT_EQ(r.has_speed, c.has_speed) << c.line;
        if (c.has_speed) {
            EXPECT_EQ(r.speed_mps, c.speed) << c.line;
        }
        EXPECT_EQ(r.has_track, c.has_track) << c.line;
        if (c.has_track) {
            EXPECT_EQ(r.track_deg, c.track) << c.line;
        }
    }
}

TEST(GpsdReport, CountsTheSatellitesOfASkyReport) {
    const struct {
        const char *line;
        int used;
    } cases[] = {
        // uSat, as gpsd 3.22 says it.
        {R"({"class":"SKY","device":"/dev/pts/2","nSat":7,"uSat":5,"satellites":[)"
         R"({"PRN":1,"el":40.0,"az":83.0,"ss":46.0,"used":true,"gnssid":0,"svid":1}]})",
         5},
        // Without uSat (older gpsd): the satellites marked used.
        {R"({"class":"SKY","satellites":[{"PRN":1,"used":true},{"PRN":2,"used":false},)"
         R"({"PRN":3,"used":true},{"PRN":4}]})",
         2},
        {R"({"class":"SKY","satellites":[]})", 0},
        {R"({"class":"SKY","device":"/dev/pts/2","hdop":1.0})", -1},
    };
    for (const auto &c : cases) {
        GpsdReport r{};
        ASSERT_EQ(parse(c.line, &r), Result::kOk) << c.line;
        EXPECT_EQ(r.kind, GpsdClass::kSky) << c.line;
        EXPECT_EQ(r.satellites_used, c.used) << c.line;
    }
}

TEST(GpsdReport, OtherClassesAreReadPast) {
    for (
        const char *line : {
            R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})",
            R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/pts/1","bps":4800}]})",
            R"({"class":"WATCH","enable":true,"json":true,"nmea":false,"raw":0})",
            // A field that would be out of range in a TPV is another's own.
            R"({"class":"DEVICE","path":"/dev/pts/1","mode":"x","lat":"none"})",
        }) {
        GpsdReport r{};
        ASSERT_EQ(parse(line, &r), Result::kOk) << line;
        EXPECT_EQ(r.kind, GpsdClass::kOther) << line;
    }
}

TEST(GpsdReport, RefusesWhatIsNoReport) {
    const std::string deep =
        std::string(kGpsdJsonDepthMax, '[') + std::string(kGpsdJsonDepthMax, ']');
    for (const std::string &line : {
             // Not JSON, or not whole.
             std::string(""),
             std::string("$GPGGA,170000.00,4900.0000,N,07200.0000,W,1,07,1.0,100.0,M,0.0,M,,*47"),
             std::string(R"({"class":"TPV","mode":3,"lat":49.0)"),
             std::string(R"({"class":"TPV","mode":3,"lat":49.0,"lon":-72.0}})"),
             std::string(R"({"class":"TPV","mode":3,"lat":49.0,"lon":-72.0} x)"),
             std::string(R"({"class":"TPV","mode":3,"lat":49.0,"lon":-72.0,})"),
             std::string(R"({"class":"TPV" "mode":3})"),
             std::string(R"({class:"TPV"})"),
             std::string(R"(["class","TPV"])"),
             // Numbers JSON does not write.
             std::string(R"({"class":"TPV","mode":3,"lat":049.0,"lon":1})"),
             std::string(R"({"class":"TPV","mode":3,"lat":.5,"lon":1})"),
             std::string(R"({"class":"TPV","mode":3,"lat":5.,"lon":1})"),
             std::string(R"({"class":"TPV","mode":3,"lat":+5,"lon":1})"),
             std::string(R"({"class":"TPV","mode":3,"lat":1e400,"lon":1})"),
             std::string(R"({"class":"TPV","mode":3,"lat":NaN,"lon":1})"),
             // Strings JSON does not write.
             std::string("{\"class\":\"TP\tV\"}"),
             std::string(R"({"class":"TPV\q"})"),
             std::string(R"({"class":"TPV\u00g0"})"),
             std::string("{\"class\":\"TPV\",\"device\":\"a\0b\"}", 26),
             // Fields of the wrong type, or outside their range.
             std::string(R"({"class":"TPV","mode":"3"})"),
             std::string(R"({"class":"TPV","mode":4})"),
             std::string(R"({"class":"TPV","mode":2.5})"),
             std::string(R"({"class":"TPV","mode":3,"lat":90.0000001,"lon":0})"),
             std::string(R"({"class":"TPV","mode":3,"lat":0,"lon":-180.5})"),
             std::string(R"({"class":"TPV","mode":3,"lat":49.0})"),
             std::string(R"({"class":"TPV","mode":3,"lat":49.0,"lon":1,"speed":-1})"),
             std::string(R"({"class":"TPV","mode":3,"lat":49.0,"lon":1,"track":361})"),
             std::string(R"({"class":"TPV","mode":3,"lat":null,"lon":1})"),
             std::string(R"({"class":"SKY","uSat":-1})"),
             std::string(R"({"class":"SKY","uSat":3.5})"),
             std::string(R"({"class":7})"),
             std::string(R"({"mode":3,"lat":1,"lon":1})"),  // no class
             // Nested deeper than the bound.
             std::string(R"({"class":"TPV","x":)") + deep + "}",
         }) {
        GpsdReport r{};
        EXPECT_EQ(parse(line, &r), Result::kFailed) << line;
    }
    // One level less is read.
    const std::string within =
        std::string(kGpsdJsonDepthMax - 2, '[') + std::string(kGpsdJsonDepthMax - 2, ']');
    GpsdReport r{};
    EXPECT_EQ(parse(std::string(R"({"class":"TPV","x":)") + within + "}", &r), Result::kOk);
}

TEST(GpsdReport, ReadsOnlyTheBytesItIsGiven) {
    // The line's length bounds the reading: what lies past it is not read.
    const std::string text = R"({"class":"TPV","mode":3,"lat":1,"lon":2}GARBAGE)";
    GpsdReport r{};
    EXPECT_EQ(gpsd_parse_report(text.data(), text.size() - 7, &r), Result::kOk);
    EXPECT_EQ(gpsd_parse_report(text.data(), text.size() - 8, &r), Result::kFailed);
    EXPECT_EQ(gpsd_parse_report(text.data(), 0, &r), Result::kFailed);
}

}  // namespace
