// The per-line translation pipeline: split, classify, encode the element,
// encode the AX.25 frame and KISS-frame it into a buffer, on a realistic mix
// of lines. Reported as lines per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "run/run.h"

namespace {

// Lines that carry a position stand beside a message and a status report that carry none, so both
// outcomes are timed. Each string keeps its line feed, which the lengths taken from it count.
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

struct Pipeline {
    Console console;
    FrameImage image;
    KissFrame kiss;
};

void BM_TranslationPipeline(benchmark::State &state) {
    std::FILE *null_console = std::fopen("/dev/null", "w");
    const auto p = std::make_unique<Pipeline>();
    // The console is given only the descriptor, so the stream that owns it must stay open until
    // the last flush.
    console_open(&p->console, fileno(null_console));
    // Measured before the timed loop, so that strlen adds nothing to the cost of a line.
    std::size_t lengths[kMixSize];
    for (std::size_t k = 0; k < kMixSize; ++k) {
        lengths[k] = std::strlen(kMix[k]);
    }
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Takes the lines in turn: with eight of them, iterations 0 to 7 run through the mix and
        // iteration 8 starts again at the first. One iteration is one line, so the iteration count
        // serves as the item count.
        const std::size_t k = i++ % kMixSize;
        if (frame_piece_showing_element(Piece{kMix[k], lengths[k], false}, FrameSettings{}, &p->console,
                             &p->image, &p->kiss, nullptr) == Result::kOk) {
            bytes += p->kiss.length;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    console_flush(&p->console);
    std::fclose(null_console);
}
BENCHMARK(BM_TranslationPipeline);

// The splitter alone, on the line the console-path measure reads.
void BM_SplitStatusLine(benchmark::State &state) {
    const char line[] =
        "N0CALL>APZ001,WIDE2-1:>Monitoring 144.390 MHz, beacon text of a usual length\n";
    ReportFields fields;
    for (auto _ : state) {
        // The result alone would not keep the writes to `fields` alive; the clobber makes the
        // compiler treat memory as read after each split.
        benchmark::DoNotOptimize(split_tnc2_line(line, sizeof line - 1, &fields, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SplitStatusLine);

}  // namespace

BENCHMARK_MAIN();
