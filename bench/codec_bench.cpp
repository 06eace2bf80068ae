// Encode and decode throughput over the benchmark corpus, in MB/s of raw sample bytes.
// Usage: codec_bench CORPUS_DIR [benchmark flags]. Images missing from the corpus are skipped.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "CodecRun.h"
#include "platform/Streams.h"

namespace {

struct Case {
    const char* file;
    int32_t ilv;
    int32_t near;
};

const Case kCases[] = {
    {"big/mosaic-grey.pgm", 0, 0},   {"big/mosaic-grey.pgm", 0, 3},   {"big/mosaic-rgb.ppm", 0, 0},
    {"big/mosaic-rgb.ppm", 1, 0},    {"big/mosaic-rgb.ppm", 2, 0},    {"big/mosaic-rgb.ppm", 0, 3},
    {"big/mosaic-rgb.ppm", 1, 3},    {"big/mosaic-rgb.ppm", 2, 3},    {"big/mosaic-grey16.pgm", 0, 0},
    {"big/mosaic-grey16.pgm", 0, 3}, {"grey16/retina12.pgm", 0, 0},   {"grey16/retina12.pgm", 0, 3},
};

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
    TRawImage image = ReadPnm(ReadFile(path));
    TEncodeOptions options;
    options.NEAR = c.near;
    options.InterleavedMode = c.ilv;
    const TSampleBuffer buffer = PrepareForEncoder(image, options);
    const int64_t rawBytes = static_cast<int64_t>(buffer.Samples.size());
    TCodecRun run;
    const std::vector<uint8_t> stream = EncodeSamples(buffer, options, run);
    const std::string name = std::string(c.file) + "/ilv" + std::to_string(c.ilv) + "/near" + std::to_string(c.near);

    benchmark::RegisterBenchmark(("encode/" + name).c_str(), [buffer, options, rawBytes](benchmark::State& state) {
        // The output buffer is reused, as by a caller coding many images. Only the codec's
        // Execute is timed, not the copies of samples and streams around it.
        TMemoryStream output;
        for (auto _ : state) {
            TCodecRun r;
            r.Output = &output;
            benchmark::DoNotOptimize(EncodeSamples(buffer, options, r));
            state.SetIterationTime(r.Seconds);
        }
        state.SetBytesProcessed(state.iterations() * rawBytes);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/" + name).c_str(), [stream, rawBytes](benchmark::State& state) {
        TMemoryStream output;
        for (auto _ : state) {
            TCodecRun r;
            r.Output = &output;
            benchmark::DoNotOptimize(DecodeStream(stream, r));
            state.SetIterationTime(r.Seconds);
        }
        state.SetBytesProcessed(state.iterations() * rawBytes);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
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
