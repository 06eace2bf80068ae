// The API against the codec it wraps: on every reference vector the header read alone says
// what the decoder says, the decoded samples and marker-segment counts are the decoder's; and
// the encoder's streams and counts are those of the codec's encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "ApiHelpers.h"
#include "ImageFile.h"
#include <jls/jls.hpp>
#include "klJLSDecoder.h"
#include "klJLSEncoder.h"

using namespace jls_internal;

using namespace api_test;

namespace {

std::vector<std::string> VectorNames()
{
    return ManifestNames(std::string(VECTORS_DIR) + "/MANIFEST.tsv");
}

// The number after the codec's "Marker segment bytes: " log line, or -1.
long MarkerBytesLogged(const TStringList& log)
{
    const std::string prefix = "Marker segment bytes: ";
    for (const std::string& line : log.Lines())
        if (line.starts_with(prefix))
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// The codec's sample buffers hold 16-bit samples least significant byte first, the API's in the
// host's order: the same bytes on little-endian hosts, each pair swapped on big-endian ones.
std::vector<uint8_t> CodecOrder(std::vector<uint8_t> samples, int sampleBytes)
{
    if (sampleBytes == 2 && std::endian::native == std::endian::big)
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
            std::swap(samples[i], samples[i + 1]);
    return samples;
}

class Vector : public testing::TestWithParam<std::string> {};

TEST_P(Vector, HeaderAndSamplesAreTheDecoders)
{
    const std::vector<uint8_t> stream = ReadBytes(std::string(VECTORS_DIR) + "/jls/" + GetParam() + ".jls");
    ASSERT_FALSE(stream.empty());
    jls_info info;
    ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_OK);

    TMemoryStream input(stream);
    TMemoryStream output;
    TklJLSDecoder decoder;
    decoder.SetInputStream(&input);
    decoder.SetOutputStream(&output);
    decoder.SetEnableLog(true);
    const bool decoded = decoder.Execute();
    EXPECT_EQ(info.width, decoder.Width());
    EXPECT_EQ(info.height, decoder.Height());
    EXPECT_EQ(info.components, decoder.Components());
    EXPECT_EQ(info.near, decoder.NEAR());
    EXPECT_EQ(info.interleave, decoder.InterleavedMode());
    EXPECT_EQ(info.t1, decoder.T1());
    EXPECT_EQ(info.t2, decoder.T2());
    EXPECT_EQ(info.t3, decoder.T3());
    EXPECT_EQ(info.reset, decoder.RESET());
    EXPECT_EQ(info.restart_interval, decoder.RestartInterval());
    for (int c = 0; c < info.components; ++c) {
        EXPECT_EQ(info.component[c].width, info.width);
        EXPECT_EQ(info.component[c].height, info.height);
    }

    const jls_format natural{info.maxval > 255 ? 2 : 1,
                             info.interleave == JLS_INTERLEAVE_NONE ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
    size_t size = 0;
    ASSERT_EQ(jls_decoded_size(&info, &natural, &size), JLS_OK);
    std::vector<uint8_t> samples(size);
    jls_decoder* api = jls_decoder_create();
    const jls_status status =
        jls_decoder_decode(api, stream.data(), stream.size(), &natural, samples.data(), samples.size(), nullptr);
    if (!decoded) {
        EXPECT_EQ(status, JLS_ERROR_INVALID_STREAM);
        EXPECT_EQ(jls_decoder_message(api), decoder.Log().Last());
    } else {
        EXPECT_EQ(info.maxval, decoder.MAXVAL());
        EXPECT_EQ(info.bits_per_sample, decoder.bpp);
        ASSERT_EQ(status, JLS_OK) << jls_decoder_message(api);
        EXPECT_EQ(CodecOrder(samples, natural.sample_bytes), output.Bytes());
        EXPECT_EQ(static_cast<long>(jls_decoder_marker_bytes(api)), MarkerBytesLogged(decoder.Log()));
    }
    jls_decoder_destroy(api);
}

INSTANTIATE_TEST_SUITE_P(Api, Vector, testing::ValuesIn(VectorNames()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

struct EncoderCase {
    const char* name;
    int components;
    int maxval;
    int near;
    jls_interleave interleave;
    int t1, t2, t3;
    int restart;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class SameAsCodec : public testing::TestWithParam<EncoderCase> {};

TEST_P(SameAsCodec, StreamAndMarkerCount)
{
    const EncoderCase& c = GetParam();
    const TestImage image = MakeImage(41, 19, c.components, c.maxval);
    jls_params params = ParamsFor(image, c.near, c.interleave);
    params.t1 = c.t1;
    params.t2 = c.t2;
    params.t3 = c.t3;
    params.restart_interval = c.restart;
    const bool planar = c.interleave == JLS_INTERLEAVE_NONE;
    const jls_format natural{c.maxval > 255 ? 2 : 1, planar ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
    const std::vector<uint8_t> pixels = ToBuffer(image, natural);

    TMemoryStream input(CodecOrder(pixels, natural.sample_bytes));
    TMemoryStream output;
    TklJLSEncoder encoder;
    encoder.SetInputStream(&input);
    encoder.SetOutputStream(&output);
    encoder.SetEnableLog(true);
    encoder.SetWidth(image.width);
    encoder.SetHeight(image.height);
    encoder.SetComponents(image.components);
    encoder.SetInterleavedMode(c.components == 1 ? 0 : c.interleave);
    encoder.SetNEAR(c.near);
    encoder.SetMAXVAL(c.maxval);
    encoder.SetT1(c.t1);
    encoder.SetT2(c.t2);
    encoder.SetT3(c.t3);
    if (c.restart)
        encoder.SetRestartInterval(c.restart);
    ASSERT_TRUE(encoder.Execute());

    jls_encoder* api = jls_encoder_create();
    ASSERT_EQ(jls_encoder_set_params(api, &params), JLS_OK);
    std::vector<uint8_t> stream(jls_encode_bound(&params));
    size_t written = 0;
    ASSERT_EQ(jls_encoder_encode(api, pixels.data(), pixels.size(), &natural, stream.data(), stream.size(), &written),
              JLS_OK)
        << jls_encoder_message(api);
    stream.resize(written);
    EXPECT_EQ(stream, output.Bytes());
    EXPECT_EQ(static_cast<long>(jls_encoder_marker_bytes(api)), MarkerBytesLogged(encoder.Log()));
    EXPECT_LE(stream.size(), jls_encode_bound(&params));
    jls_encoder_destroy(api);
}

INSTANTIATE_TEST_SUITE_P(
    Api, SameAsCodec,
    testing::Values(EncoderCase{"grey", 1, 255, 0, JLS_INTERLEAVE_NONE, 0, 0, 0, 0},
                    EncoderCase{"grey_thresholds", 1, 255, 0, JLS_INTERLEAVE_NONE, 3, 7, 21, 0},
                    EncoderCase{"grey_restarts", 1, 255, 2, JLS_INTERLEAVE_NONE, 0, 0, 0, 4},
                    EncoderCase{"grey_maxval_1000", 1, 1000, 0, JLS_INTERLEAVE_NONE, 0, 0, 0, 0},
                    EncoderCase{"rgb_planes_lse_restarts", 3, 255, 1, JLS_INTERLEAVE_NONE, 4, 10, 30, 3},
                    EncoderCase{"rgb_line", 3, 255, 0, JLS_INTERLEAVE_LINE, 0, 0, 0, 0},
                    EncoderCase{"rgb16_sample_restarts", 3, 65535, 0, JLS_INTERLEAVE_SAMPLE, 0, 0, 0, 1},
                    EncoderCase{"rgba12_line", 4, 4095, 3, JLS_INTERLEAVE_LINE, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<EncoderCase>& p) { return std::string(p.param.name); });

// A stream that is all noise: nothing compresses, and the bound still holds.
TEST(Api, BoundHoldsForNoise)
{
    for (const int maxval : {255, 65535}) {
        TestImage image{64, 16, 3, maxval, {}};
        uint32_t state = 7;
        for (int i = 0; i < 64 * 16 * 3; ++i) {
            state = state * 1664525u + 1013904223u;
            image.samples.push_back(static_cast<uint16_t>((state >> 8) % static_cast<uint32_t>(maxval + 1)));
        }
        const jls_format format{maxval > 255 ? 2 : 1, JLS_LAYOUT_INTERLEAVED, 0};
        const jls_params params = ParamsFor(image, 0, JLS_INTERLEAVE_SAMPLE);
        const Encoded encoded = Encode(params, ToBuffer(image, format), format);
        ASSERT_EQ(encoded.status, JLS_OK);
        EXPECT_LE(encoded.stream.size(), jls_encode_bound(&params));
        EXPECT_GT(encoded.stream.size(), image.samples.size() * static_cast<size_t>(format.sample_bytes) * 9 / 10);
    }
}

}  // namespace

namespace {

// Streams as other software writes them: headers read alone give the whole image's size (from
// a DNL segment or oversize dimensions) and its colour transform; the samples are the expected.
TEST(FieldVector, HeaderAndSamplesThroughTheApi)
{
    const std::string field = std::string(VECTORS_DIR) + "/field";
    bool any = false;
    for (const auto& row : ManifestRows(field + "/MANIFEST.tsv")) {
        const std::string& name = row.at(0);
        const std::string& expectedName = row.at(1);
        SCOPED_TRACE(name);
        any = true;
        const std::vector<uint8_t> stream = ReadBytes(field + "/jls/" + name + ".jls");
        const TRawImage expected = ReadImageFile(field + "/expected/" + expectedName);
        jls_info info;
        ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_OK);
        EXPECT_EQ(info.width, expected.Width);
        EXPECT_EQ(info.height, expected.Height);
        EXPECT_EQ(info.components, expected.Components);
        EXPECT_EQ(info.color_transform, name.starts_with("ct") ? name[2] - '0' : 0);
        const jls_format format{2, JLS_LAYOUT_INTERLEAVED, 0};
        std::vector<uint8_t> pixels(expected.SampleCount() * 2);
        ASSERT_EQ(jls_decode(stream.data(), stream.size(), &format, pixels.data(), pixels.size(), nullptr), JLS_OK);
        for (size_t i = 0; i < expected.SampleCount(); ++i) {
            uint16_t value = 0;
            std::memcpy(&value, &pixels[2 * i], 2);
            ASSERT_EQ(value, expected.Sample(i)) << "sample " << i;
        }
        // A height given by a DNL segment is not known from the headers alone.
        if (name.starts_with("dnl")) {
            ASSERT_EQ(jls_read_header(stream.data(), 64, &info), JLS_OK);
            EXPECT_EQ(info.height, 0);
            size_t size = 0;
            EXPECT_NE(jls_decoded_size(&info, &format, &size), JLS_OK);
        }
    }
    EXPECT_TRUE(any) << "no cases in " << field;
}

// Another encoder's subsampled streams: decoded into a planar buffer, each component's plane at
// its own size equals that encoder's decode of it, as 8-bit and as 16-bit samples, through the
// C and the C++ API; a pixel-interleaved buffer cannot hold them and is refused as a layout
// error.
TEST(SubsampledVector, DecodesIntoPlanesOfTheirOwnSizes)
{
    const std::string foreign = std::string(VECTORS_DIR) + "/foreign";
    for (const char* name : {"sub_ilv0_e0", "sub_ilv1_e0", "sub_ilv1_e3"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> stream = ReadBytes(foreign + "/jls/" + name + ".jls");
        ASSERT_FALSE(stream.empty());
        jls_info info;
        ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_OK);
        ASSERT_EQ(info.components, 3);
        EXPECT_NE(info.subsampled, 0);
        std::vector<uint16_t> expected;
        for (int c = 0; c < info.components; ++c) {
            const TRawImage plane = ReadImageFile(foreign + "/expected/" + name + ".c" + std::to_string(c) + ".pgm");
            EXPECT_EQ(info.component[c].width, plane.Width) << "component " << c;
            EXPECT_EQ(info.component[c].height, plane.Height) << "component " << c;
            for (size_t i = 0; i < plane.SampleCount(); ++i)
                expected.push_back(plane.Sample(i));
        }

        const jls_format planar8{1, JLS_LAYOUT_PLANAR, 0};
        size_t size = 0;
        ASSERT_EQ(jls_decoded_size(&info, &planar8, &size), JLS_OK);
        EXPECT_EQ(size, expected.size());
        std::vector<uint8_t> planes(size, 0xEE);
        ASSERT_EQ(jls_decode(stream.data(), stream.size(), &planar8, planes.data(), planes.size(), nullptr), JLS_OK);
        EXPECT_TRUE(std::equal(planes.begin(), planes.end(), expected.begin(), expected.end()));

        const std::vector<uint16_t> wide = jls::decode<uint16_t>(stream, JLS_LAYOUT_PLANAR);
        EXPECT_EQ(wide, expected);

        const jls_format interleaved{1, JLS_LAYOUT_INTERLEAVED, 0};
        EXPECT_EQ(jls_decoded_size(&info, &interleaved, &size), JLS_ERROR_LAYOUT);
        std::vector<uint8_t> pixels(3 * static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
        EXPECT_EQ(jls_decode(stream.data(), stream.size(), &interleaved, pixels.data(), pixels.size(), nullptr),
                  JLS_ERROR_LAYOUT);
        try {
            (void)jls::decode<uint8_t>(stream);
            ADD_FAILURE() << "an interleaved decode of a subsampled stream was not refused";
        } catch (const jls::error& e) {
            EXPECT_EQ(e.code(), JLS_ERROR_LAYOUT);
        }
    }
}

}  // namespace
