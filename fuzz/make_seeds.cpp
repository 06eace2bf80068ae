// Writes small .jls streams into the folder given, as extra seeds for the decoder and segment
// targets: the reference streams are few and large, and none of them has restart markers,
// more than three components, a mapping table or an application segment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jls/jls.h>

namespace {

struct SeedCase {
    const char* name;
    int32_t width, height, components, ilv, maxval, near;
    int32_t t1, t2, t3, restart;
};

const SeedCase kCases[] = {
    {"gray8_restart1", 16, 8, 1, 0, 255, 0, 0, 0, 0, 1},
    {"gray8_restart3_near2", 16, 8, 1, 0, 255, 2, 0, 0, 0, 3},
    {"rgb8_ilv0_restart2", 12, 6, 3, 0, 255, 0, 0, 0, 0, 2},
    {"rgb8_ilv1_restart2", 12, 6, 3, 1, 255, 0, 0, 0, 0, 2},
    {"rgb8_ilv2_restart2_near1", 12, 6, 3, 2, 255, 1, 0, 0, 0, 2},
    {"cmyk8_ilv1", 10, 5, 4, 1, 255, 0, 0, 0, 0, 0},
    {"cmyk8_ilv2_near3", 10, 5, 4, 2, 255, 3, 0, 0, 0, 0},
    {"six8_ilv0", 6, 4, 6, 0, 255, 0, 0, 0, 0, 0},
    {"gray16_restart4", 16, 8, 1, 0, 65535, 0, 0, 0, 0, 4},
    {"gray16_near5", 16, 8, 1, 0, 65535, 5, 0, 0, 0, 0},
    {"rgb12_ilv2_near2", 12, 6, 3, 2, 4095, 2, 0, 0, 0, 0},
    {"gray1bit", 24, 8, 1, 0, 1, 0, 0, 0, 0, 0},
    {"gray2bit_near1", 24, 8, 1, 0, 3, 1, 0, 0, 0, 0},
    {"gray8_thresholds", 16, 8, 1, 0, 255, 0, 2, 9, 40, 0},
    {"gray10_maxval1000", 16, 8, 1, 0, 1000, 0, 0, 0, 0, 0},
};

std::vector<uint8_t> Encode(const SeedCase& c)
{
    const bool wide = c.maxval > 255;
    const size_t count = static_cast<size_t>(c.width) * c.height * c.components;
    std::vector<uint8_t> raw;
    uint32_t noise = 12345;
    for (size_t i = 0; i < count; ++i) {
        noise = noise * 1103515245u + 12345u;
        // Smooth with some noise and a flat stretch, so that runs and regular samples both occur.
        const uint32_t base = (i % c.width < static_cast<size_t>(c.width) / 3) ? 7u : static_cast<uint32_t>(i * 5);
        const uint32_t v = (base + (noise >> 28)) % (static_cast<uint32_t>(c.maxval) + 1);
        if (wide) {
            const uint16_t sample = static_cast<uint16_t>(v);
            uint8_t bytes[2];
            std::memcpy(bytes, &sample, 2);
            raw.insert(raw.end(), bytes, bytes + 2);
        } else {
            raw.push_back(static_cast<uint8_t>(v));
        }
    }
    jls_params params{};
    params.width = c.width;
    params.height = c.height;
    params.components = c.components;
    params.maxval = c.maxval;
    params.near = c.near;
    params.interleave = static_cast<jls_interleave>(c.ilv);
    params.t1 = c.t1;
    params.t2 = c.t2;
    params.t3 = c.t3;
    params.restart_interval = c.restart;
    // Samples as read from the buffer: plane after plane for plane-by-plane coding.
    const jls_format format{wide ? 2 : 1, c.ilv == 0 ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
    std::vector<uint8_t> stream(jls_encode_bound(&params));
    size_t written = 0;
    if (jls_encode(&params, raw.data(), raw.size(), &format, stream.data(), stream.size(), &written) != JLS_OK) {
        std::fprintf(stderr, "make_seeds: %s not encoded\n", c.name);
        std::exit(1);
    }
    stream.resize(written);
    return stream;
}

// The stream with a segment put in right after the frame header (SOI is 2 bytes, the frame
// header 10 + 3 x components).
std::vector<uint8_t> WithSegment(std::vector<uint8_t> stream, int32_t components, const std::vector<uint8_t>& segment)
{
    stream.insert(stream.begin() + 2 + 10 + 3 * components, segment.begin(), segment.end());
    return stream;
}

std::vector<uint8_t> MappingTable(int32_t id, int32_t width, int32_t entries)
{
    const int32_t length = 5 + entries * width;
    std::vector<uint8_t> segment = {0xFF, 0xF8, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 2,
                                    static_cast<uint8_t>(id), static_cast<uint8_t>(width)};
    for (int32_t e = 0; e < entries; ++e)
        for (int32_t b = width - 1; b >= 0; --b)
            segment.push_back(static_cast<uint8_t>((e * 257 + 3) >> (8 * b)));
    return segment;
}

void Save(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = folder + "/seed-" + name + ".jls";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const SeedCase& c : kCases)
        Save(folder, c.name, Encode(c));

    const SeedCase& gray = kCases[0];
    const std::vector<uint8_t> plain = Encode(gray);
    Save(folder, "gray8_app0_com",
         WithSegment(WithSegment(plain, 1, {0xFF, 0xFE, 0x00, 0x05, 'j', 'l', 's'}), 1,
                     {0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'}));
    // A restart interval of three bytes, longer than the image: no restart marker follows.
    Save(folder, "gray8_long_interval", WithSegment(plain, 1, {0xFF, 0xDD, 0x00, 0x05, 0x01, 0x11, 0x70}));
    for (int32_t width = 1; width <= 3; ++width)
        Save(folder, "gray8_table_wt" + std::to_string(width), WithSegment(plain, 1, MappingTable(0, width, 256)));
    return 0;
}
