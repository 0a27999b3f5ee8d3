// libFuzzer target: arbitrary bytes as one line from gpsd, through the
// tracker's strict reader of its JSON reports. Whatever it accepts must
// hold values in their ranges.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "run/tracker/gpsd_report.h"

namespace {

void check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    GpsdReport report{};
    if (gpsd_parse_report(reinterpret_cast<const char *>(data), size, &report) != Result::kOk) {
        return 0;
    }
    check(report.mode >= kGpsdModeUnknown && report.mode <= kGpsdMode3d, "a mode gpsd has");
    if (report.has_position) {
        check(std::isfinite(report.latitude) && report.latitude >= -90 && report.latitude <= 90,
              "a latitude within -90..90");
        check(std::isfinite(report.longitude) && report.longitude >= -180 &&
                  report.longitude <= 180,
              "a longitude within -180..180");
    }
    if (report.has_speed) {
        check(std::isfinite(report.speed_mps) && report.speed_mps >= 0, "a speed of 0 or more");
    }
    if (report.has_track) {
        check(std::isfinite(report.track_deg) && report.track_deg >= 0 && report.track_deg <= 360,
              "a track within 0..360");
    }
    check(report.satellites_used >= -1, "a count of satellites, or none said");
    return 0;
}
