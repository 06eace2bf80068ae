// Buffer formats and image records whose sizes do not fit in a size_t: every entry point
// refuses them with JLS_ERROR_INVALID_ARGUMENT, before any sample is read or written through a
// wrapped size.
#include <gtest/gtest.h>

#include <cstdint>

#include "ApiHelpers.h"

using namespace api_test;

namespace {

struct OverflowCase {
    const char* name;
    int components;
    int sampleBytes;
    jls_layout layout;
    size_t stride;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class OverflowingFormat : public testing::TestWithParam<OverflowCase> {};

int write_nothing(void*, const void*, size_t) { return 0; }

TEST_P(OverflowingFormat, IsRefusedByEveryEntryPoint)
{
    const OverflowCase& c = GetParam();
    const TestImage image = MakeImage(100, 100, c.components, c.sampleBytes == 1 ? 255 : 4095);
    const jls_format packed{c.sampleBytes, c.layout, 0};
    const std::vector<uint8_t> pixels = ToBuffer(image, packed);
    const jls_params params = ParamsFor(image);
    const Encoded encoded = Encode(params, pixels, packed);
    ASSERT_EQ(encoded.status, JLS_OK);
    const jls_format format{c.sampleBytes, c.layout, c.stride};
    std::vector<uint8_t> out(pixels.size() + 4096);
    size_t written = 0;

    jls_info info;
    ASSERT_EQ(jls_read_header(encoded.stream.data(), encoded.stream.size(), &info), JLS_OK);
    size_t size = 0;
    EXPECT_EQ(jls_decoded_size(&info, &format, &size), JLS_ERROR_INVALID_ARGUMENT) << "jls_decoded_size";
    EXPECT_EQ(jls_decode(encoded.stream.data(), encoded.stream.size(), &format, out.data(), out.size(), nullptr),
              JLS_ERROR_INVALID_ARGUMENT)
        << "jls_decode";
    EXPECT_EQ(jls_encode(&params, pixels.data(), pixels.size(), &format, out.data(), out.size(), &written),
              JLS_ERROR_INVALID_ARGUMENT)
        << "jls_encode";

    jls_decoder* decoder = jls_decoder_create();
    EXPECT_EQ(jls_decoder_decode(decoder, encoded.stream.data(), encoded.stream.size(), &format, out.data(),
                                 out.size(), nullptr),
              JLS_ERROR_INVALID_ARGUMENT)
        << "jls_decoder_decode";
    EXPECT_NE(std::string(jls_decoder_message(decoder)), "");
    jls_decoder_destroy(decoder);

    jls_encoder* encoder = jls_encoder_create();
    ASSERT_EQ(jls_encoder_set_params(encoder, &params), JLS_OK);
    EXPECT_EQ(jls_encoder_encode(encoder, pixels.data(), pixels.size(), &format, out.data(), out.size(), &written),
              JLS_ERROR_INVALID_ARGUMENT)
        << "jls_encoder_encode";
    EXPECT_EQ(jls_encoder_encode_to(encoder, pixels.data(), pixels.size(), &format, write_nothing, nullptr),
              JLS_ERROR_INVALID_ARGUMENT)
        << "jls_encoder_encode_to";
    EXPECT_NE(std::string(jls_encoder_message(encoder)), "");
    jls_encoder_destroy(encoder);
}

constexpr jls_layout PIXELS = JLS_LAYOUT_INTERLEAVED;
constexpr jls_layout PLANES = JLS_LAYOUT_PLANAR;

INSTANTIATE_TEST_SUITE_P(
    Api, OverflowingFormat,
    testing::Values(
        // 99 strides wrap to a few hundred bytes.
        OverflowCase{"rows_wrap", 1, 1, PIXELS, SIZE_MAX / 99 + 1},
        // Each plane fits; the third plane's start does not.
        OverflowCase{"planes_wrap", 3, 1, PLANES, SIZE_MAX / 250},
        OverflowCase{"planes_16bit_wrap", 3, 2, PLANES, SIZE_MAX / 150},
        // Fits in a size_t, but no object spans more than PTRDIFF_MAX bytes.
        OverflowCase{"beyond_ptrdiff_max", 3, 2, PIXELS, PTRDIFF_MAX / 50},
        OverflowCase{"largest_stride", 1, 2, PIXELS, SIZE_MAX}),
    [](const testing::TestParamInfo<OverflowCase>& param) { return std::string(param.param.name); });

// Records a caller fills in, and parameters at the largest dimensions.
TEST(Api, LargestImagesAreSizedOrRefusedNeverWrapped)
{
    jls_info info{};
    info.width = JLS_MAX_DIMENSION;
    info.height = JLS_MAX_DIMENSION;
    info.components = JLS_MAX_COMPONENTS;
    info.maxval = 65535;
    for (int c = 0; c < info.components; ++c)
        info.component[c] = jls_component{c + 1, 1, 1, info.width, info.height};
    size_t size = 1;
    for (const jls_layout layout : {PIXELS, PLANES}) {
        const jls_format format{2, layout, 0};
        EXPECT_EQ(jls_decoded_size(&info, &format, &size), JLS_ERROR_INVALID_ARGUMENT) << layout;
        EXPECT_EQ(size, 0u);
    }

    // A record with garbage components is refused, not read past its end.
    const jls_format bytes{1, PIXELS, 0};
    info.components = 1000;
    EXPECT_EQ(jls_decoded_size(&info, &bytes, &size), JLS_ERROR_INVALID_ARGUMENT);
    info.components = 2;
    info.component[1].height = 0;
    EXPECT_EQ(jls_decoded_size(&info, &bytes, &size), JLS_ERROR_INVALID_ARGUMENT);

    jls_params params{};
    params.width = JLS_MAX_DIMENSION;
    params.height = JLS_MAX_DIMENSION;
    params.components = JLS_MAX_COMPONENTS;
    EXPECT_EQ(jls_encode_bound(&params), 0u);
    std::vector<uint8_t> pixels(64), out(4096);
    size_t written = 0;
    EXPECT_EQ(jls_encode(&params, pixels.data(), pixels.size(), &bytes, out.data(), out.size(), &written),
              JLS_ERROR_INVALID_ARGUMENT);
    // One 8-bit component of the largest size fits in a size_t: only the buffer is short.
    params.components = 1;
    EXPECT_EQ(jls_encode(&params, pixels.data(), pixels.size(), &bytes, out.data(), out.size(), &written),
              JLS_ERROR_BUFFER_TOO_SMALL);
}

}  // namespace

namespace {

// The frame header's height and width set to `height` and `width` (at most 65535).
std::vector<uint8_t> Declaring(std::vector<uint8_t> stream, int height, int width)
{
    for (size_t i = 0; i + 8 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xF7) {
            stream[i + 5] = static_cast<uint8_t>(height >> 8);
            stream[i + 6] = static_cast<uint8_t>(height);
            stream[i + 7] = static_cast<uint8_t>(width >> 8);
            stream[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return stream;
}

TEST(Api, PixelLimitRefusesLargerImagesBeforeDecoding)
{
    const TestImage image = MakeImage(40, 30, 1, 255);
    const jls_format format{1, JLS_LAYOUT_INTERLEAVED, 0};
    const std::vector<uint8_t> stream = Encode(ParamsFor(image), ToBuffer(image, format), format).stream;
    // A few hundred bytes that declare 3.6 gigapixels: refused for the limit, not for the
    // coded data ending early, so no buffer for the image was taken.
    const std::vector<uint8_t> bomb = Declaring(stream, 60000, 60000);
    std::vector<uint8_t> out(1200);
    const struct {
        const std::vector<uint8_t>* stream;
        unsigned long long limit;
        jls_status expected;
    } cases[] = {
        {&stream, 0, JLS_OK},
        {&stream, 1200, JLS_OK},
        {&stream, 1199, JLS_ERROR_TOO_LARGE},
        {&bomb, 1ULL << 30, JLS_ERROR_TOO_LARGE},
        {&bomb, 0, JLS_ERROR_BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        jls_decoder* decoder = jls_decoder_create();
        ASSERT_EQ(jls_decoder_set_max_pixels(decoder, c.limit), JLS_OK);
        const jls_status status =
            jls_decoder_decode(decoder, c.stream->data(), c.stream->size(), &format, out.data(), out.size(), nullptr);
        EXPECT_EQ(status, c.expected) << "limit " << c.limit << ": " << jls_decoder_message(decoder);
        jls_info info{};
        EXPECT_EQ(jls_decoder_read_header(decoder, c.stream->data(), c.stream->size(), &info),
                  c.expected == JLS_ERROR_TOO_LARGE ? JLS_ERROR_TOO_LARGE : JLS_OK);
        // The header is read all the same, and the message names the limit.
        EXPECT_EQ(info.width, c.stream == &bomb ? 60000 : 40);
        if (c.expected == JLS_ERROR_TOO_LARGE) {
            EXPECT_NE(std::string(jls_decoder_message(decoder)).find(std::to_string(c.limit)), std::string::npos)
                << jls_decoder_message(decoder);
        }
        jls_decoder_destroy(decoder);
    }
    EXPECT_EQ(jls_decoder_set_max_pixels(nullptr, 1), JLS_ERROR_INVALID_ARGUMENT);
}

}  // namespace
