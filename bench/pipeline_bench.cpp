// The per-line translation pipeline: split, classify, encode the element,
// rebuild the frame text, encode the AX.25 frame and KISS-escape it into a
// buffer, on a realistic mix of lines. Reported as lines per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "run/run.h"

namespace {

const char *const kMix[] = {
    "N0CALL>APZ001,WIDE2-1:!4903.50N/07201.75W-Test station\n",
    "KB1XYZ-9>APRS,WIDE1-1,WIDE2-1:=4237.14N/07120.83W>Mobile on I-90\n",
    "W1ABC-7>APDR16,TCPIP*:!/5L!!<*e7>7P[Compressed position\n",
    "VK2XYZ>APX219,WIDE2-2:/092345z3356.25S/15112.50E-Sydney with timestamp\n",
    "IGATE>APRS,TCPIP*:}G4ABC-5>APZ001,RELAY,WIDE2*:!5130.00N/00007.50W#Relayed\n",
    "N0CALL>APZ001::KB1XYZ-9 :Hello from the beacon{01\n",
    "N0CALL>APZ001,WIDE2-1:>Monitoring 144.390 MHz\n",
    "KC2ABC-9>SU3PQY,WIDE1-1:`c51l!+>/]\"4E}\n",
};
constexpr std::size_t kMixSize = sizeof kMix / sizeof kMix[0];

unsigned char kiss[kKissFrameCapacity];

void BM_TranslationPipeline(benchmark::State &state) {
    std::FILE *null_console = std::fopen("/dev/null", "w");
    set_console(null_console);
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const char *line = kMix[i++ % kMixSize];
        std::memcpy(line_buffer.text, line, std::strlen(line) + 1);
        if (build_frame_text() == 1) {
            encode_ax25_frame(line_buffer.text);
            bytes += kiss_encode_frame(frame_image, kiss, sizeof kiss);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    set_console(nullptr);
    std::fclose(null_console);
}
BENCHMARK(BM_TranslationPipeline);

}  // namespace

BENCHMARK_MAIN();
