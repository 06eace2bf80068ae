// A program with names of its own that the library must not take: Pixel, SOI, EOI.
#include <jls/jls.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>

struct Pixel {
    std::uint8_t r, g, b;
};
constexpr int SOI = 0xD8;
constexpr int EOI = 0xD9;

int main(int argc, char** argv)
{
    std::ifstream in(argc > 1 ? argv[1] : "", std::ios::binary);
    const std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        jls::info info{};
        jls::decoder decoder;
        decoder.set_threads(2);
        const std::vector<std::uint8_t> samples = decoder.decode<std::uint8_t>(stream, JLS_LAYOUT_INTERLEAVED, &info);
        jls::params params{};
        params.width = info.width;
        params.height = info.height;
        params.components = info.components;
        params.maxval = info.maxval;
        jls::encoder encoder(params);
        encoder.set_threads(2);
        const bool same = jls::decode<std::uint8_t>(encoder.encode(samples)) == samples;
        Pixel first{samples[0], samples[0], samples[0]};
        std::printf("%dx%d %s %d\n", info.width, info.height, same ? "round-trip" : "differs", first.r + SOI - EOI + 1);
        return same ? 0 : 1;
    } catch (const jls::error& e) {
        std::printf("%s (%d)\n", e.what(), static_cast<int>(e.code()));
        return 1;
    }
}
