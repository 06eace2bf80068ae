// The C++ header: objects, vectors out, failures as exceptions carrying the status. The names a
// program commonly has of its own must not collide with anything the header declares.
#include <gtest/gtest.h>

#include <jls/jls.hpp>

#include "ApiHelpers.h"

// Declared at global scope after the header is included, so a macro or global name of the same
// spelling coming from it would break the build here.
struct Pixel {
    int r, g, b;
};
constexpr int SOI = 1;
constexpr int EOI = 2;

namespace {

using api_test::MakeImage;

// The one-call results serve as the reference for the objects, and the info filled by the first
// decode is used again below to size the planar buffer.
TEST(CppApi, RoundTripThroughObjectsAndOneCallForms)
{
    const TestImage image = MakeImage(31, 17, 3, 4095);
    const std::vector<std::uint16_t> pixels = image.samples;
    jls::params params = api_test::ParamsFor(image, 0, JLS_INTERLEAVE_LINE);
    jls::encoder encoder(params);
    const std::vector<std::uint8_t> stream = encoder.encode(pixels);
    EXPECT_GT(encoder.marker_bytes(), 0u);
    EXPECT_EQ(stream, jls::encode(params, pixels));

    jls::info info{};
    jls::decoder decoder;
    EXPECT_EQ(decoder.decode<std::uint16_t>(stream, JLS_LAYOUT_INTERLEAVED, &info), pixels);
    EXPECT_EQ(info.width, 31);
    EXPECT_EQ(info.interleave, JLS_INTERLEAVE_LINE);
    EXPECT_EQ(decoder.marker_bytes(), encoder.marker_bytes());
    EXPECT_EQ(jls::read_header(stream).maxval, 4095);

    // Planar out, into a buffer with gaps between rows.
    const std::size_t stride = 31 * 2 + 6;
    // Here decoded_size gives bytes, hence the division by two for 16-bit samples. The stride is
    // in bytes as well: 31 * 2 + 6 = 68, or 34 samples a row.
    std::vector<std::uint16_t> planes(jls::decoded_size<std::uint16_t>(info, JLS_LAYOUT_PLANAR, stride) / 2);
    decoder.decode_into<std::uint16_t>(stream, planes, JLS_LAYOUT_PLANAR, stride);
    // Planes follow one another with 17 rows each, so 34 * (17 + 2) + 3 = 649 is column 3, row 2
    // of the second component.
    EXPECT_EQ(planes[(stride / 2) * (17 + 2) + 3], image.at(3, 2, 1));

    // Moved objects keep working.
    jls::encoder moved = std::move(encoder);
    // The parameters have to travel with the move, or this stream would differ from the first one.
    EXPECT_EQ(moved.encode(pixels), stream);
    EXPECT_EQ(jls::version(), JLS_VERSION_STRING);
}

TEST(CppApi, PixelLimitThrowsItsStatus)
{
    const TestImage image = MakeImage(8, 8, 1, 255);
    const std::vector<std::uint8_t> pixels(image.samples.begin(), image.samples.end());
    const std::vector<std::uint8_t> stream = jls::encode(api_test::ParamsFor(image), pixels);
    jls::decoder decoder;
    // The image has 8 * 8 = 64 pixels, so 63 is one too few, while 64 below is just enough: the
    // limit is inclusive. The same decoder is used for both, so a refused stream must not spoil
    // the next decode.
    decoder.set_max_pixels(63);
    try {
        decoder.decode<std::uint8_t>(stream);
        // FAIL returns from the test; without it, a call that threw nothing would pass unnoticed.
        FAIL() << "no exception";
    } catch (const jls::error& e) {
        EXPECT_EQ(e.code(), JLS_ERROR_TOO_LARGE);
    }
    decoder.set_max_pixels(64);
    EXPECT_EQ(decoder.decode<std::uint8_t>(stream), pixels);
}

TEST(CppApi, FailuresThrowTheirStatus)
{
    const std::vector<std::uint8_t> junk = {1, 2, 3};
    try {
        jls::decode<std::uint8_t>(junk);
        FAIL() << "no exception";
    } catch (const jls::error& e) {
        EXPECT_EQ(e.code(), JLS_ERROR_INVALID_STREAM);
        EXPECT_NE(std::string(e.what()).find("Premature End of File seeking SOI"), std::string::npos)
            << "what: " << e.what();
    }
    jls::params params{};
    params.width = 4;
    params.height = 4;
    params.components = 1;
    // Each sample is 200, far above this maxval, though it fits its byte type.
    params.maxval = 20;
    const std::vector<std::uint8_t> bright(16, 200);
    try {
        jls::encode(params, bright);
        FAIL() << "no exception";
    } catch (const jls::error& e) {
        EXPECT_EQ(e.code(), JLS_ERROR_SAMPLE_RANGE);
    }
    params.width = 0;
    // The braces matter: with parentheses the statement would declare a new variable called params
    // instead of constructing an encoder from the existing one.
    EXPECT_THROW(jls::encoder{params}, jls::error);
    // Samples narrower than the stream's.
    params.width = 4;
    // A maxval of 1000 needs 10 bits, so 999 encodes without error but cannot be returned in 8-bit
    // samples.
    params.maxval = 1000;
    const std::vector<std::uint16_t> wide(16, 999);
    const std::vector<std::uint8_t> stream = jls::encode(params, wide);
    EXPECT_THROW(jls::decode<std::uint8_t>(stream), jls::error);
}

}  // namespace

// Keeps the program's own names in use, so that a collision could not go unnoticed.
static_assert(sizeof(Pixel) == 3 * sizeof(int) && SOI + EOI == 3);
