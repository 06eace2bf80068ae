// Encode and decode throughput over the benchmark corpus, in MB/s of raw sample bytes, and for
// the mosaics the speed-up of 2 threads and of every CPU over one.
// Usage: codec_bench CORPUS_DIR [benchmark flags]. Images missing from the corpus are skipped.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "Batch.h"
#include "CodecRun.h"
#include "platform/Streams.h"

namespace {

struct Case {
    const char* file;
    int32_t ilv;
    int32_t near;
    // Also coded with 2 threads and with every CPU.
    bool threaded;
};

const Case kCases[] = {
    {"big/mosaic-grey.pgm", 0, 0, true},    {"big/mosaic-grey.pgm", 0, 3, false},
    {"big/mosaic-rgb.ppm", 0, 0, true},     {"big/mosaic-rgb.ppm", 1, 0, true},
    {"big/mosaic-rgb.ppm", 2, 0, true},     {"big/mosaic-rgb.ppm", 0, 3, false},
    {"big/mosaic-rgb.ppm", 1, 3, false},    {"big/mosaic-rgb.ppm", 2, 3, false},
    {"big/mosaic-grey16.pgm", 0, 0, false}, {"big/mosaic-grey16.pgm", 0, 3, false},
    {"grey16/retina12.pgm", 0, 0, false},   {"grey16/retina12.pgm", 0, 3, false},
};

// Seconds per run of each benchmark's one-thread form, by name without the thread count; the
// forms of more threads run after it and divide by it for their "speedup" counter.
std::map<std::string, double>& OneThreadSeconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

void ReportSpeedUp(benchmark::State& state, const std::string& name, int32_t threads, double seconds)
{
    if (state.iterations() == 0)
        return;
    const double perRun = seconds / static_cast<double>(state.iterations());
    if (threads == 1)
        OneThreadSeconds()[name] = perRun;
    const auto one = OneThreadSeconds().find(name);
    if (one != OneThreadSeconds().end() && perRun > 0)
        state.counters["speedup"] = one->second / perRun;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Register(const std::filesystem::path& corpus, const Case& c)
{
    const std::filesystem::path path = corpus / c.file;
    if (!std::filesystem::exists(path))
        return;
    TEncodeOptions options;
    options.NEAR = c.near;
    options.InterleavedMode = c.ilv;
    // In the codec's order (planes when coded plane by plane), so that only the codec is
    // timed, not a rearranging copy inside the library.
    const auto buffer =
        std::make_shared<const TSampleBuffer>(InCodecOrder(PrepareForEncoder(ReadPnm(ReadFile(path)), options)));
    const int64_t rawBytes = static_cast<int64_t>(buffer->Samples.size());
    const std::string name = std::string(c.file) + "/ilv" + std::to_string(c.ilv) + "/near" + std::to_string(c.near);

    std::set<int32_t> counts{1};
    if (c.threaded)
        counts.insert({2, AvailableCpus()});
    for (const int32_t threads : counts) {
        // The stream the decode cases read is written with their thread count.
        TCodecRun run;
        run.Threads = threads;
        const auto stream = std::make_shared<const std::vector<uint8_t>>(EncodeSamples(*buffer, options, run));
        const std::string suffix = "/threads:" + std::to_string(threads);

        benchmark::RegisterBenchmark(
            ("encode/" + name + suffix).c_str(),
            [buffer, options, rawBytes, threads, key = "encode/" + name](benchmark::State& state) {
                // The output buffer and the encoder are reused, as by a caller coding many
                // images: memory is allocated and threads start once. Only the library's
                // coding call is timed, not the copies of samples and streams around it.
                TMemoryStream output;
                jls::encoder encoder;
                double seconds = 0;
                for (auto _ : state) {
                    TCodecRun r;
                    r.Threads = threads;
                    r.Output = &output;
                    r.Encoder = &encoder;
                    benchmark::DoNotOptimize(EncodeSamples(*buffer, options, r));
                    state.SetIterationTime(r.Seconds);
                    seconds += r.Seconds;
                }
                state.SetBytesProcessed(state.iterations() * rawBytes);
                ReportSpeedUp(state, key, threads, seconds);
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("decode/" + name + suffix).c_str(),
            [stream, rawBytes, threads, key = "decode/" + name](benchmark::State& state) {
                TSampleMemory samples;
                jls::decoder decoder;
                double seconds = 0;
                for (auto _ : state) {
                    TCodecRun r;
                    r.Threads = threads;
                    r.Samples = &samples;
                    r.Decoder = &decoder;
                    benchmark::DoNotOptimize(DecodeStream(*stream, r));
                    state.SetIterationTime(r.Seconds);
                    seconds += r.Seconds;
                }
                state.SetBytesProcessed(state.iterations() * rawBytes);
                ReportSpeedUp(state, key, threads, seconds);
            })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::cerr << "usage: codec_bench CORPUS_DIR [benchmark flags]\n";
        return 2;
    }
    for (const Case& c : kCases)
        Register(argv[1], c);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
