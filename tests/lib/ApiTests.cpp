// The C API: round trips in every buffer format and interleave mode, the status of each kind of
// bad input, and objects reused and run from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include <jls/jls.hpp>

#include "ApiHelpers.h"

// The C linkage lets a definition compiled as C match this name at link time. Both functions
// report success as 0.
extern "C" int jls_c_round_trip(void);
int jls_cxx17_round_trip();

using namespace api_test;

namespace {

// One image coded from a buffer of one layout and decoded into a buffer of perhaps another; the
// interleave mode of the stream is independent of both.
struct RoundTripCase {
    const char* name;
    int components;
    int maxval;
    int sampleBytes;
    jls_interleave interleave;
    jls_layout inLayout;
    jls_layout outLayout;
    size_t padding;  // bytes added to every row of both buffers
    int near;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

constexpr jls_interleave NONE = JLS_INTERLEAVE_NONE;
constexpr jls_interleave LINE = JLS_INTERLEAVE_LINE;
constexpr jls_interleave SAMPLE = JLS_INTERLEAVE_SAMPLE;
constexpr jls_layout PIXELS = JLS_LAYOUT_INTERLEAVED;
constexpr jls_layout PLANES = JLS_LAYOUT_PLANAR;

// Without padding the stride is left at 0 and the library has to work out the row itself; with
// padding it is given. An image 37 wide with 3 one-byte components and padding 3 gives 111 + 3 =
// 114 for pixels and 37 + 3 = 40 for planes.
jls_format FormatOf(int sampleBytes, jls_layout layout, const TestImage& image, size_t padding)
{
    const size_t row = static_cast<size_t>(image.width) * static_cast<size_t>(sampleBytes) *
                       static_cast<size_t>(layout == PLANES ? 1 : image.components);
    return jls_format{sampleBytes, layout, padding ? row + padding : 0};
}

TEST_P(RoundTrip, DecodesWhatWasEncoded)
{
    const RoundTripCase& c = GetParam();
    const TestImage image = MakeImage(37, 23, c.components, c.maxval);
    const jls_format in = FormatOf(c.sampleBytes, c.inLayout, image, c.padding);
    const jls_format out = FormatOf(c.sampleBytes, c.outLayout, image, c.padding);
    const Encoded encoded = Encode(ParamsFor(image, c.near, c.interleave), ToBuffer(image, in), in);
    ASSERT_EQ(encoded.status, JLS_OK);

    jls_info info;
    size_t size = 0;
    ASSERT_EQ(jls_read_header(encoded.stream.data(), encoded.stream.size(), &info), JLS_OK);
    ASSERT_EQ(jls_decoded_size(&info, &out, &size), JLS_OK);
    // The library does not count padding after the last row, while ToBuffer includes it. For 37 x
    // 23 grey bytes with padding 5 that is 42 * 23 = 966 against 961.
    EXPECT_EQ(size, ToBuffer(image, out).size() - c.padding);
    // The decoder is told `size` and not the length of the vector, so the size the library
    // reported must itself be enough.
    std::vector<uint8_t> pixels(size + c.padding, 0xEE);
    ASSERT_EQ(jls_decode(encoded.stream.data(), encoded.stream.size(), &out, pixels.data(), size, &info), JLS_OK);
    EXPECT_EQ(info.width, image.width);
    EXPECT_EQ(info.height, image.height);
    EXPECT_EQ(info.components, image.components);
    EXPECT_EQ(info.maxval, image.maxval);
    EXPECT_EQ(info.near, c.near);
    // A single component has nothing to interleave, so it is reported as mode NONE whatever was
    // asked for.
    EXPECT_EQ(info.interleave, c.components == 1 ? NONE : c.interleave);
    // Without interleaving each component has a scan of its own: 8 components give 8 scans. Line
    // and sample interleaving put all of them in one.
    EXPECT_EQ(info.scans, c.components > 1 && c.interleave == NONE ? c.components : 1);

    const TestImage decoded = FromBuffer(pixels, out, image);
    // The tolerance is the case's NEAR, so lossless cases need exact equality.
    for (size_t i = 0; i < image.samples.size(); ++i)
        ASSERT_LE(std::abs(decoded.samples[i] - image.samples[i]), c.near) << "sample " << i;
    // Padding between rows is left as it was.
    if (c.padding) {
        // This is the first byte after the first row's samples. With a row of 37 and padding 5 the
        // stride is 42 and the index is 37.
        EXPECT_EQ(pixels[out.stride - c.padding], 0xEE);
    }
}

// The table varies layout, depth, padding and NEAR against the interleave modes. Sample
// interleaving stops at four components here because the library refuses more; the cases of eight
// use planes or lines.
INSTANTIATE_TEST_SUITE_P(
    Api, RoundTrip,
    testing::Values(RoundTripCase{"grey8", 1, 255, 1, NONE, PIXELS, PIXELS, 0, 0},
                    RoundTripCase{"grey8_near2_padded", 1, 255, 1, NONE, PIXELS, PIXELS, 5, 2},
                    RoundTripCase{"grey12_in_16bit", 1, 4095, 2, NONE, PIXELS, PIXELS, 0, 0},
                    RoundTripCase{"grey16_near3", 1, 65535, 2, NONE, PLANES, PLANES, 4, 3},
                    RoundTripCase{"rgb8_planes_planar", 3, 255, 1, NONE, PLANES, PLANES, 0, 0},
                    RoundTripCase{"rgb8_planes_from_pixels", 3, 255, 1, NONE, PIXELS, PIXELS, 3, 0},
                    RoundTripCase{"rgb8_line_pixels", 3, 255, 1, LINE, PIXELS, PIXELS, 0, 0},
                    RoundTripCase{"rgb8_line_to_planar", 3, 255, 1, LINE, PIXELS, PLANES, 7, 0},
                    RoundTripCase{"rgb8_sample_from_planar", 3, 255, 1, SAMPLE, PLANES, PIXELS, 0, 1},
                    RoundTripCase{"rgb16_sample", 3, 65535, 2, SAMPLE, PIXELS, PIXELS, 2, 0},
                    RoundTripCase{"rgb10_line_planar", 3, 1023, 2, LINE, PLANES, PLANES, 0, 2},
                    RoundTripCase{"rgba8_sample_padded", 4, 255, 1, SAMPLE, PIXELS, PIXELS, 9, 0},
                    RoundTripCase{"rgba8_line_to_planar", 4, 255, 1, LINE, PIXELS, PLANES, 0, 0},
                    RoundTripCase{"rgba16_planes", 4, 65535, 2, NONE, PLANES, PIXELS, 0, 1},
                    RoundTripCase{"eight8_planes", 8, 255, 1, NONE, PIXELS, PIXELS, 0, 0},
                    RoundTripCase{"eight12_line_to_planar", 8, 4095, 2, LINE, PIXELS, PLANES, 3, 0},
                    RoundTripCase{"eight8_line_near2", 8, 255, 1, LINE, PLANES, PIXELS, 0, 2}),
    [](const testing::TestParamInfo<RoundTripCase>& p) { return std::string(p.param.name); });

// Dimensions beyond 65535 and colour transforms go through the API as any other image; what
// no decoder would read is refused before coding.
TEST(Api, OversizeDimensionsAndColourTransformsRoundTrip)
{
    // Width and height are each taken past 65535 on their own. The transform cases need three
    // components and stay lossless, as the library refuses a transform together with NEAR 1.
    const struct {
        const char* what;
        int width, height, components, maxval;
        jls_interleave interleave;
        int transform;
    } cases[] = {
        {"70000 x 3", 70000, 3, 1, 255, NONE, JLS_COLOR_TRANSFORM_NONE},
        {"3 x 70000", 3, 70000, 1, 255, NONE, JLS_COLOR_TRANSFORM_NONE},
        {"transform 1, 8 bits", 40, 20, 3, 255, LINE, JLS_COLOR_TRANSFORM_HP1},
        {"transform 2, planes", 40, 20, 3, 255, NONE, JLS_COLOR_TRANSFORM_HP2},
        {"transform 3, 16 bits", 40, 20, 3, 65535, SAMPLE, JLS_COLOR_TRANSFORM_HP3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TestImage image = MakeImage(c.width, c.height, c.components, c.maxval);
        // Samples above 255 need two bytes; the rows are packed.
        const jls_format format{c.maxval > 255 ? 2 : 1, PIXELS, 0};
        jls_params params = ParamsFor(image, 0, c.interleave);
        params.color_transform = c.transform;
        const Encoded encoded = Encode(params, ToBuffer(image, format), format);
        ASSERT_EQ(encoded.status, JLS_OK);
        jls_info info;
        ASSERT_EQ(jls_read_header(encoded.stream.data(), encoded.stream.size(), &info), JLS_OK);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.color_transform, c.transform);
        std::vector<uint8_t> pixels(ToBuffer(image, format).size());
        // The info pointer may be null when the caller does not want the header.
        ASSERT_EQ(jls_decode(encoded.stream.data(), encoded.stream.size(), &format, pixels.data(), pixels.size(),
                             nullptr),
                  JLS_OK);
        EXPECT_EQ(FromBuffer(pixels, format, image).samples, image.samples);
    }

    const TestImage rgb = MakeImage(8, 8, 3, 255);
    const jls_format format{1, PIXELS, 0};
    const std::vector<uint8_t> pixels = ToBuffer(rgb, format);
    const struct {
        const char* what;
        int near;
        jls_interleave interleave;
        int components, transform;
    } refused[] = {
        {"transform of NEAR 1", 1, LINE, 3, JLS_COLOR_TRANSFORM_HP1},
        {"transform 4", 0, LINE, 3, 4},
        {"5 components sample interleaved", 0, SAMPLE, 5, JLS_COLOR_TRANSFORM_NONE},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        jls_params params = ParamsFor(rgb, c.near, c.interleave);
        // The buffer still holds three components, 8 * 8 * 3 = 192 bytes, where five would need
        // 320. The status expected for that case thus also requires the parameters to be judged
        // before the buffer's size.
        params.components = c.components;
        params.color_transform = c.transform;
        // The bound has no status to return, so 0 is its sign of refusal.
        EXPECT_EQ(jls_encode_bound(&params), 0u);
        EXPECT_EQ(Encode(params, pixels, format).status, JLS_ERROR_INVALID_PARAMETER);
    }
}

// Samples of 8 bits may be given and taken as 16-bit values, and the other way round.
TEST(Api, SampleWidthOfTheBufferIsTheCallersChoice)
{
    // The two formats differ in layout as well as in sample width. Equal streams show that neither
    // reaches the coded data; just the values and the parameters do.
    const TestImage image = MakeImage(16, 9, 3, 255);
    const jls_format wide{2, PIXELS, 0};
    const jls_format narrow{1, PLANES, 0};
    const Encoded fromWide = Encode(ParamsFor(image, 0, LINE), ToBuffer(image, wide), wide);
    const Encoded fromNarrow = Encode(ParamsFor(image, 0, LINE), ToBuffer(image, narrow), narrow);
    ASSERT_EQ(fromWide.status, JLS_OK);
    EXPECT_EQ(fromWide.stream, fromNarrow.stream);
    std::vector<uint8_t> pixels(ToBuffer(image, wide).size());
    // Crosses over: the stream made from one-byte planes is decoded into two-byte pixels.
    ASSERT_EQ(jls_decode(fromNarrow.stream.data(), fromNarrow.stream.size(), &wide, pixels.data(), pixels.size(),
                         nullptr),
              JLS_OK);
    EXPECT_EQ(FromBuffer(pixels, wide, image).samples, image.samples);
}

TEST(Api, CHeaderRoundTrip) { EXPECT_EQ(jls_c_round_trip(), 0); }

TEST(Api, CxxHeaderBuildsAsCxx17) { EXPECT_EQ(jls_cxx17_round_trip(), 0); }

TEST(Api, VersionMatchesTheHeader)
{
    // One side comes from the built library and the other from the header, so a header that does
    // not belong to the library shows up here.
    EXPECT_STREQ(jls_version(), JLS_VERSION_STRING);
    // Two decimal digits each for minor and patch: 1.2.3 would be 10203.
    EXPECT_EQ(JLS_VERSION_NUMBER, JLS_VERSION_MAJOR * 10000 + JLS_VERSION_MINOR * 100 + JLS_VERSION_PATCH);
}

// A stream whose first component is sampled 2x2 and the others 1x1.
std::vector<uint8_t> SubsampledStream(const TestImage& image)
{
    // Codes three ordinary planes and then changes one header byte. The coded data still hold
    // full-size planes, so the result serves to test header reading and the refusal of a layout,
    // not the sample values.
    const jls_format format{1, PLANES, 0};
    std::vector<uint8_t> stream = Encode(ParamsFor(image), ToBuffer(image, format), format).stream;
    // SOI, then SOF55: FF F7, length, P, Y, X, Nf, and per component id, H|V, Tq.
    EXPECT_EQ(stream[3], 0xF7);
    // Index 13 skips SOI (2), the marker (2), the length (2), P, Y, X and Nf (6) and the first
    // component's id (1). The high half of the byte is the horizontal factor and the low half the
    // vertical one, so 0x22 is 2 x 2. The check of stream[3] ensures the frame header comes right
    // after SOI, on which this index depends.
    stream[2 + 2 + 2 + 6 + 1] = 0x22;
    return stream;
}

// The call is a plain function pointer, so the lambdas in the table cannot capture anything; they
// use the constants and helpers at namespace scope.
struct ErrorCase {
    const char* name;
    jls_status expected;
    // Runs the bad call; returns its status and leaves the object's message in `message`.
    jls_status (*call)(std::string& message);
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorStatus : public testing::TestWithParam<ErrorCase> {};

// Small enough to reason about: 48 one-byte samples, the largest being 72 in the last corner. The
// error cases depend on these numbers.
const TestImage kGrey = MakeImage(8, 6, 1, 255);
const jls_format kBytes{1, PIXELS, 0};

// Runs a whole encoder life for one call. If the parameters are refused the encoding is skipped,
// so the status and the message come from the first step that failed.
jls_status EncodeWithParams(jls_params params, std::string& message, const std::vector<uint8_t>& pixels,
                            jls_format format = kBytes, size_t capacity = 4096)
{
    jls_encoder* encoder = jls_encoder_create();
    std::vector<uint8_t> out(capacity);
    size_t written = 0;
    jls_status status = jls_encoder_set_params(encoder, &params);
    if (status == JLS_OK)
        status = jls_encoder_encode(encoder, pixels.data(), pixels.size(), &format, out.data(), out.size(), &written);
    // Copied into the string before the encoder goes, because the text belongs to the encoder.
    message = jls_encoder_message(encoder);
    jls_encoder_destroy(encoder);
    return status;
}

// The default capacity is far above what the test images need, so a failure comes from the stream
// or the format unless a case passes a smaller one.
jls_status DecodeBytes(const std::vector<uint8_t>& stream, std::string& message, jls_format format = kBytes,
                       size_t capacity = 1 << 16)
{
    jls_decoder* decoder = jls_decoder_create();
    std::vector<uint8_t> out(capacity);
    const jls_status status =
        jls_decoder_decode(decoder, stream.data(), stream.size(), &format, out.data(), out.size(), nullptr);
    message = jls_decoder_message(decoder);
    jls_decoder_destroy(decoder);
    return status;
}

std::vector<uint8_t> GreyStream() { return Encode(ParamsFor(kGrey), ToBuffer(kGrey, kBytes), kBytes).stream; }

// A mapping table 1 of one-byte entries that inverts every 8-bit sample, put before the scan
// header; the scan applies it only when `selected`.
std::vector<uint8_t> WithInvertingTable(std::vector<uint8_t> stream, bool selected)
{
    const uint8_t scanMarker[] = {0xFF, 0xDA};
    // In this one-scan stream the first FF DA is the scan header, as the segments before it do not
    // contain that pair.
    auto sos = std::search(stream.begin(), stream.end(), std::begin(scanMarker), std::end(scanMarker));
    // FF DA, length, Ns, then per component its id and its table selector.
    if (selected)
        sos[2 + 2 + 1 + 1] = 1;
    // FF F8 starts an LSE segment. Its length 0x0105 = 261 counts the length field (2), the
    // segment type 2 for a mapping table (1), the table number (1), the entry width (1) and 256
    // entries.
    std::vector<uint8_t> table = {0xFF, 0xF8, 0x01, 0x05, 0x02, 0x01, 0x01};
    // Entry v holds 255 - v: a decoded 0 becomes 255 and a decoded 200 becomes 55.
    for (int value = 255; value >= 0; --value)
        table.push_back(static_cast<uint8_t>(value));
    // Has to come after the selector is written, because inserting invalidates `sos`.
    stream.insert(sos, table.begin(), table.end());
    return stream;
}

INSTANTIATE_TEST_SUITE_P(
    Api, ErrorStatus,
    testing::Values(
        ErrorCase{"sample_bytes_3", JLS_ERROR_INVALID_ARGUMENT,
                  [](std::string& m) {
                      // Samples are one or two bytes wide; with 3 the format itself is wrong, so
                      // the expected status names an argument and not a coding parameter.
                      return EncodeWithParams(ParamsFor(kGrey), m, ToBuffer(kGrey, kBytes), jls_format{3, PIXELS, 0});
                  }},
        ErrorCase{"stride_shorter_than_row", JLS_ERROR_INVALID_ARGUMENT,
                  [](std::string& m) {
                      // A row of 8 one-byte samples does not fit in a stride of 7, and rows would
                      // overlap.
                      return EncodeWithParams(ParamsFor(kGrey), m, ToBuffer(kGrey, kBytes), jls_format{1, PIXELS, 7});
                  }},
        ErrorCase{"maxval_above_255_in_bytes", JLS_ERROR_INVALID_ARGUMENT,
                  [](std::string& m) {
                      jls_params params = ParamsFor(kGrey);
                      // The value is legal for a stream but cannot be held in one-byte samples.
                      // The clash is between parameters and buffer format, and counts as a bad
                      // argument.
                      params.maxval = 1023;
                      return EncodeWithParams(params, m, ToBuffer(kGrey, kBytes));
                  }},
        ErrorCase{"sixteen_bit_stream_into_bytes", JLS_ERROR_INVALID_ARGUMENT,
                  [](std::string& m) {
                      // The same clash from the decoding side: the stream is valid, but
                      // DecodeBytes asks for one-byte samples by default.
                      const TestImage wide = MakeImage(8, 6, 1, 4095);
                      const jls_format words{2, PIXELS, 0};
                      return DecodeBytes(Encode(ParamsFor(wide), ToBuffer(wide, words), words).stream, m);
                  }},
        ErrorCase{"width_0", JLS_ERROR_INVALID_PARAMETER,
                  [](std::string& m) {
                      jls_params params = ParamsFor(kGrey);
                      params.width = 0;
                      return EncodeWithParams(params, m, ToBuffer(kGrey, kBytes));
                  }},
        ErrorCase{"near_above_half_maxval", JLS_ERROR_INVALID_PARAMETER,
                  [](std::string& m) {
                      jls_params params = ParamsFor(kGrey);
                      params.maxval = 15;
                      // NEAR may be at most half of MAXVAL, rounded down: for 15 that is 7, so 8
                      // is the first value refused.
                      params.near = 8;
                      return EncodeWithParams(params, m, ToBuffer(kGrey, kBytes));
                  }},
        ErrorCase{"interleave_3", JLS_ERROR_INVALID_PARAMETER,
                  [](std::string& m) {
                      jls_params params = ParamsFor(kGrey);
                      params.interleave = static_cast<jls_interleave>(3);
                      return EncodeWithParams(params, m, ToBuffer(kGrey, kBytes));
                  }},
        ErrorCase{"sample_above_maxval", JLS_ERROR_SAMPLE_RANGE,
                  [](std::string& m) {
                      jls_params params = ParamsFor(kGrey);
                      // The last sample of kGrey is 72, so the parameters are legal and the
                      // samples are what breaks the limit.
                      params.maxval = 50;
                      return EncodeWithParams(params, m, ToBuffer(kGrey, kBytes));
                  }},
        ErrorCase{"pixels_one_byte_short", JLS_ERROR_BUFFER_TOO_SMALL,
                  [](std::string& m) {
                      std::vector<uint8_t> pixels = ToBuffer(kGrey, kBytes);
                      // Leaves 47 of the 48 bytes the format calls for.
                      pixels.pop_back();
                      return EncodeWithParams(ParamsFor(kGrey), m, pixels);
                  }},
        ErrorCase{
            "stream_buffer_too_small", JLS_ERROR_BUFFER_TOO_SMALL,
            [](std::string& m) { return EncodeWithParams(ParamsFor(kGrey), m, ToBuffer(kGrey, kBytes), kBytes, 20); }},
        ErrorCase{"decode_buffer_one_byte_short", JLS_ERROR_BUFFER_TOO_SMALL,
                  [](std::string& m) { return DecodeBytes(GreyStream(), m, kBytes, 8 * 6 - 1); }},
        ErrorCase{"not_a_stream", JLS_ERROR_INVALID_STREAM,
                  [](std::string& m) {
                      return DecodeBytes({1, 2, 3, 4, 5}, m);
                  }},
        ErrorCase{"empty_stream", JLS_ERROR_INVALID_STREAM, [](std::string& m) { return DecodeBytes({}, m); }},
        ErrorCase{"cut_in_frame_header", JLS_ERROR_INVALID_STREAM,
                  [](std::string& m) {
                      std::vector<uint8_t> stream = GreyStream();
                      // Eight bytes reach from SOI over the frame marker, its length and P to the
                      // first byte of Y, so the header breaks off in the middle of a field.
                      stream.resize(8);
                      return DecodeBytes(stream, m);
                  }},
        ErrorCase{"cut_in_coded_data", JLS_ERROR_INVALID_STREAM,
                  [](std::string& m) {
                      std::vector<uint8_t> stream = GreyStream();
                      // Takes away the two-byte end marker and one more byte before it, so that
                      // coded data are missing too and not just the marker.
                      stream.resize(stream.size() - 3);
                      return DecodeBytes(stream, m);
                  }},
        ErrorCase{"point_transform", JLS_ERROR_UNSUPPORTED,
                  [](std::string& m) {
                      std::vector<uint8_t> stream = GreyStream();
                      // FF DA, length, Ns, the component's id and table, NEAR, ILV, then Al.
                      const uint8_t scanMarker[] = {0xFF, 0xDA};
                      // Counted from the marker: FF DA at 0 and 1, length at 2 and 3, Ns at 4, id
                      // at 5, table at 6, NEAR at 7, ILV at 8 and Al at 9.
                      std::search(stream.begin(), stream.end(), std::begin(scanMarker), std::end(scanMarker))[9] = 1;
                      return DecodeBytes(stream, m);
                  }},
        ErrorCase{"subsampled_into_pixels", JLS_ERROR_LAYOUT,
                  [](std::string& m) { return DecodeBytes(SubsampledStream(MakeImage(9, 7, 3, 255)), m); }}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

// Where a decode failed comes as fields beside the message: a frame header of another JPEG
// process, a scan this decoder does not decode, coded data that ends early (whose rows before
// the fault are in the buffer). A later call that succeeds clears them.
TEST(Api, DecoderFaultSaysWhereTheStreamFailed)
{
    // Large enough that a cut at half the stream falls among the coded rows and leaves whole rows
    // before it.
    const TestImage image = MakeImage(40, 30, 1, 255);
    const std::vector<uint8_t> pixels = ToBuffer(image, kBytes);
    const std::vector<uint8_t> stream = Encode(ParamsFor(image), pixels, kBytes).stream;
    const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    std::vector<uint8_t> shifted = stream;
    const uint8_t scanMarker[] = {0xFF, 0xDA};
    std::search(shifted.begin(), shifted.end(), std::begin(scanMarker), std::end(scanMarker))[9] = 1;
    // SOI, an APP0 segment, then a baseline frame header.
    const std::vector<uint8_t> baseline = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x0B,
                                           0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
    // The bytes are held by reference, so the vectors declared above must outlive the table.
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        jls_status status;
        int frame, marker, scan;
        bool cutShort;
    };
    // The order matters, since one decoder runs them all: each case must replace the fault of the
    // case before, and the last one, a success, must bring all fields back to zero. The frame is 0
    // for the other JPEG, as its frame header is what was refused; the marker names it.
    const Case cases[] = {
        {"another JPEG", baseline, JLS_ERROR_INVALID_STREAM, 0, 0xFFC0, 0, false},
        {"point transform", shifted, JLS_ERROR_UNSUPPORTED, 1, 0, 1, false},
        {"coded data cut short", cut, JLS_ERROR_INVALID_STREAM, 1, 0, 1, true},
        {"whole", stream, JLS_OK, 0, 0, 0, false},
    };
    jls::decoder decoder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(pixels.size());
        EXPECT_EQ(jls_decoder_decode(decoder.handle(), c.bytes.data(), c.bytes.size(), &kBytes, out.data(), out.size(),
                                     nullptr),
                  c.status);
        const jls_fault fault = decoder.fault();
        EXPECT_EQ(fault.status, c.status);
        EXPECT_EQ(fault.frame, c.frame);
        EXPECT_EQ(fault.marker, c.marker);
        EXPECT_EQ(fault.scan, c.scan);
        // The row is set when the coded data fail, and stays 0 for faults found in headers and for
        // success.
        if (!c.cutShort) {
            EXPECT_EQ(fault.row, 0);
            continue;
        }
        EXPECT_EQ(fault.rows, image.height);
        // At least one whole row must precede the fault, or the comparison below would compare
        // nothing.
        ASSERT_GT(fault.row, 1);
        ASSERT_LT(fault.row, image.height);
        // The faulty row itself may be partly written, so it is left out. A fault in row 16 leaves
        // 15 * 40 = 600 samples to compare; they must be exact, as the stream is lossless.
        const size_t whole = static_cast<size_t>(fault.row - 1) * static_cast<size_t>(image.width);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(whole), pixels.begin()));
    }
    // The fault is the last call's, whichever call that was.
    std::vector<uint8_t> out(pixels.size());
    EXPECT_EQ(jls_decoder_decode(decoder.handle(), shifted.data(), shifted.size(), &kBytes, out.data(), out.size(),
                                 nullptr),
              JLS_ERROR_UNSUPPORTED);
    // A setter counts as a call too. Its refusal replaces the fault of the decode before it,
    // including that decode's scan number, which goes back to 0.
    EXPECT_EQ(jls_decoder_set_threads(decoder.handle(), -1), JLS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(decoder.fault().status, JLS_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(decoder.fault().scan, 0);
}

// A table a stream carries maps the samples of the scans that select it, and only those.
TEST(Api, MappingTablesApplyWhereSelected)
{
    const std::vector<uint8_t> plain = ToBuffer(kGrey, kBytes);
    // Both streams carry the same table and differ in the selector byte alone, so the difference
    // in output comes from the selection.
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "carried only");
        const std::vector<uint8_t> stream = WithInvertingTable(GreyStream(), selected);
        std::vector<uint8_t> out(plain.size());
        jls_decoder* decoder = jls_decoder_create();
        ASSERT_EQ(jls_decoder_decode(decoder, stream.data(), stream.size(), &kBytes, out.data(), out.size(), nullptr),
                  JLS_OK)
            << jls_decoder_message(decoder);
        jls_decoder_destroy(decoder);
        // The coding is lossless, so the samples are either the originals or their exact inverses.
        for (size_t i = 0; i < plain.size(); ++i)
            ASSERT_EQ(out[i], selected ? 255 - plain[i] : plain[i]) << "sample " << i;
    }
}

// Every row of the table must give its exact status and also leave a text, so a new error path
// without a message fails here.
TEST_P(ErrorStatus, IsReportedWithAMessage)
{
    std::string message;
    EXPECT_EQ(GetParam().call(message), GetParam().expected);
    EXPECT_FALSE(message.empty());
}

// The check against MAXVAL reads the caller's samples where they lie: a sample above it is
// found in any component and at either end of the image, in every layout the encoder reads
// in place; row padding holds no samples and is not checked.
TEST(Api, SampleAboveMaxvalIsFoundWhereverItLies)
{
    struct Case {
        const char* name;
        int components, sampleBytes;
        jls_layout layout;
        jls_interleave interleave;
        size_t padding;
    };
    const Case cases[] = {
        {"grey 8-bit", 1, 1, PIXELS, NONE, 0},
        {"grey 16-bit", 1, 2, PIXELS, NONE, 0},
        {"RGB pixels", 3, 1, PIXELS, SAMPLE, 0},
        {"RGB pixels 16-bit", 3, 2, PIXELS, LINE, 0},
        {"RGB planes", 3, 1, PLANES, NONE, 0},
        {"RGB pixels with padded rows", 3, 1, PIXELS, SAMPLE, 5},
    };
    for (const Case& c : cases) {
        // Both limits leave room above them in the sample type: 201 fits in a byte and 1001 in 16
        // bits, so the bad value reaches the library unchanged. The padding byte 0xEE is 238,
        // above 200, and would be refused if it were taken for a sample.
        const int maxval = c.sampleBytes == 1 ? 200 : 1000;
        // Made for one less than the limit and then relabelled, so the unchanged image is within
        // range.
        TestImage image = MakeImage(41, 9, c.components, maxval - 1);
        image.maxval = maxval;
        const jls_format format = FormatOf(c.sampleBytes, c.layout, image, c.padding);
        jls_params params = ParamsFor(image, 0, c.interleave);
        params.maxval = maxval;
        std::string message;
        // Padding filled above MAXVAL is not a sample.
        EXPECT_EQ(EncodeWithParams(params, message, ToBuffer(image, format), format, 1 << 16), JLS_OK) << c.name;
        // First, last and one in the middle. With 41 * 9 * 3 = 1107 samples the middle index is
        // 553 + 1 = 554, which is component 2 of pixel 184, in row 4 and column 20.
        for (const size_t index : {size_t{0}, image.samples.size() - 1, image.samples.size() / 2 + 1}) {
            TestImage bad = image;
            bad.samples[index] = static_cast<uint16_t>(maxval + 1);
            EXPECT_EQ(EncodeWithParams(params, message, ToBuffer(bad, format), format, 1 << 16), JLS_ERROR_SAMPLE_RANGE)
                << c.name << ", sample " << index;
        }
    }
}

TEST(Api, EveryStatusHasItsOwnName)
{
    // A set drops repeats, so its size matches the number of status values just when all names
    // differ. The loop depends on the statuses being consecutive from 0.
    std::set<std::string> names;
    for (int status = JLS_OK; status <= JLS_ERROR_TOO_LARGE; ++status)
        names.insert(jls_strerror(static_cast<jls_status>(status)));
    EXPECT_EQ(names.size(), static_cast<size_t>(JLS_ERROR_TOO_LARGE + 1));
    // A value outside the enumeration must still give a text and not a null pointer.
    EXPECT_STREQ(jls_strerror(static_cast<jls_status>(15)), "unknown status");
}

TEST(Api, NullArgumentsAreRefused)
{
    size_t size = 0;
    jls_info info;
    // The size is not 0 here, so it is the null pointer that has to be noticed.
    EXPECT_EQ(jls_read_header(nullptr, 10, &info), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_read_header("x", 1, nullptr), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_decoded_size(nullptr, &kBytes, &size), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_encode(nullptr, "x", 1, &kBytes, &size, 1, &size), JLS_ERROR_INVALID_ARGUMENT);
    // As with refused parameters, the answer is 0 because the function returns no status.
    EXPECT_EQ(jls_encode_bound(nullptr), 0u);
    jls_encoder* encoder = jls_encoder_create();
    // An encoder without parameters has nothing to encode.
    std::vector<uint8_t> out(64);
    EXPECT_EQ(jls_encoder_encode(encoder, "x", 1, &kBytes, out.data(), out.size(), &size), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_encoder_encode_to(encoder, "x", 1, &kBytes, nullptr, nullptr), JLS_ERROR_INVALID_ARGUMENT);
    jls_encoder_destroy(encoder);
    // Destroying null does nothing, as with free, so clean-up code can run after a failed create.
    jls_encoder_destroy(nullptr);
    jls_decoder_destroy(nullptr);
}

TEST(Api, SubsampledComponentsHaveTheirOwnSizes)
{
    const std::vector<uint8_t> stream = SubsampledStream(MakeImage(9, 7, 3, 255));
    jls_info info;
    ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_OK);
    EXPECT_TRUE(info.subsampled);
    // The factors are relative to the largest in the frame. The first component has that factor
    // and keeps the full 9 x 7; the others get half of it, rounded up.
    EXPECT_EQ(info.component[0].sampling_h, 2);
    EXPECT_EQ(info.component[0].width, 9);
    EXPECT_EQ(info.component[0].height, 7);
    // ceil(9 * 1 / 2) x ceil(7 * 1 / 2)
    EXPECT_EQ(info.component[1].width, 5);
    EXPECT_EQ(info.component[1].height, 4);
    // Component ids in streams of this encoder count from 1, so the third has id 3.
    EXPECT_EQ(info.component[2].id, 3);
    size_t size = 0;
    const jls_format planar{1, PLANES, 0};
    ASSERT_EQ(jls_decoded_size(&info, &planar, &size), JLS_OK);
    // Planes are packed one after another at their own sizes: 63 + 20 + 20 = 103 bytes.
    EXPECT_EQ(size, 9u * 7 + 2 * 5 * 4);
    const jls_format planarWords{2, PLANES, 20};
    ASSERT_EQ(jls_decoded_size(&info, &planarWords, &size), JLS_OK);
    // One stride serves all planes. Of the 7 + 4 + 4 = 15 rows, 14 take the full 20 bytes and the
    // last takes its 5 two-byte samples: 280 + 10 = 290.
    EXPECT_EQ(size, 20u * (7 + 4 + 3) + 5 * 2);
    // Pixels need a value of each component at every position, which planes of different sizes do
    // not have.
    EXPECT_EQ(jls_decoded_size(&info, &kBytes, &size), JLS_ERROR_LAYOUT);
}

TEST(Api, HeaderReadPassesOverOtherSegments)
{
    const std::vector<uint8_t> plain = GreyStream();
    jls_info expected;
    ASSERT_EQ(jls_read_header(plain.data(), plain.size(), &expected), JLS_OK);
    // An application segment before the frame header, a comment after it.
    std::vector<uint8_t> stream = plain;
    // The length counts its own two bytes: 5 for three bytes of data here and 4 for two in the
    // comment below.
    const uint8_t app[] = {0xFF, 0xE0, 0x00, 0x05, 'J', 'F', 'X'};
    const uint8_t comment[] = {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'};
    // SOI (2), marker (2), length (2), the fixed fields (6) and one component (3) make 15, the
    // first byte after the frame header of a grey stream.
    const size_t frameEnd = 2 + 2 + 2 + 6 + 3;
    // The later position is filled first. Putting in the 7-byte application segment at 2
    // beforehand would move the end of the frame header and make frameEnd wrong.
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(frameEnd), std::begin(comment), std::end(comment));
    stream.insert(stream.begin() + 2, std::begin(app), std::end(app));
    jls_info info;
    ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_OK);
    // Compares the structures byte by byte, so no field may change on account of the segments
    // passed over.
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
    // A baseline JPEG frame is not one.
    stream = plain;
    // Turns the marker FF F7 into FF C0 and leaves the rest of the header alone, so the marker by
    // itself must decide.
    stream[3] = 0xC0;
    EXPECT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_ERROR_INVALID_STREAM);
}

// The same images through one encoder and one decoder, parameters changed between them or
// not, give what fresh objects give.
TEST(Api, ObjectsCodeManyImages)
{
    // The first two images share a shape and differ in seed, so the second can be coded with the
    // first one's parameters. The later ones change size, depth and number of components, which
    // forces both objects to set up again.
    const TestImage images[] = {MakeImage(20, 10, 3, 255, 1), MakeImage(20, 10, 3, 255, 2),
                                MakeImage(7, 30, 1, 4095, 3), MakeImage(33, 5, 4, 255, 4)};
    const jls_format formats[] = {kBytes, kBytes, jls_format{2, PIXELS, 0}, jls_format{1, PLANES, 0}};
    const int nears[] = {0, 0, 2, 1};
    jls_encoder* encoder = jls_encoder_create();
    jls_decoder* decoder = jls_decoder_create();
    for (int i = 0; i < 4; ++i) {
        const jls_params params = ParamsFor(images[i], nears[i], SAMPLE);
        const std::vector<uint8_t> pixels = ToBuffer(images[i], formats[i]);
        // The second image keeps the first one's parameters.
        if (i != 1) {
            // Left out for the second image, which shows that an encoding does not use up or alter
            // the parameters.
            ASSERT_EQ(jls_encoder_set_params(encoder, &params), JLS_OK);
        }
        std::vector<uint8_t> stream(jls_encode_bound(&params));
        size_t written = 0;
        ASSERT_EQ(jls_encoder_encode(encoder, pixels.data(), pixels.size(), &formats[i], stream.data(), stream.size(),
                                     &written),
                  JLS_OK)
            << jls_encoder_message(encoder);
        stream.resize(written);
        // The reference comes from the one-call function, which has no earlier image behind it.
        // State left over from a previous image would change the bytes.
        EXPECT_EQ(stream, Encode(params, pixels, formats[i]).stream) << "image " << i;

        std::vector<uint8_t> decoded(pixels.size());
        ASSERT_EQ(jls_decoder_decode(decoder, stream.data(), stream.size(), &formats[i], decoded.data(),
                                     decoded.size(), nullptr),
                  JLS_OK)
            << jls_decoder_message(decoder);
        // With NEAR above 0 the decoded bytes may differ from the input, so equality is asked just
        // of the two lossless images.
        if (nears[i] == 0) {
            EXPECT_EQ(decoded, pixels) << "image " << i;
        }
        // After coding and decoding the same stream both sides must have counted the same number
        // of marker bytes.
        EXPECT_EQ(jls_decoder_marker_bytes(decoder), jls_encoder_marker_bytes(encoder));
    }
    // A failure in between leaves the objects usable.
    std::string message;
    // Two bytes that do not start a stream; the call fails and leaves a message behind.
    EXPECT_EQ(jls_decoder_decode(decoder, "xx", 2, &kBytes, &message, 1, nullptr), JLS_ERROR_INVALID_STREAM);
    EXPECT_STRNE(jls_decoder_message(decoder), "");
    const std::vector<uint8_t> stream = GreyStream();
    std::vector<uint8_t> decoded(8 * 6);
    EXPECT_EQ(jls_decoder_decode(decoder, stream.data(), stream.size(), &kBytes, decoded.data(), decoded.size(),
                                 nullptr),
              JLS_OK);
    // Success must also clear the message of the failed call, or a caller could report an old
    // error.
    EXPECT_STREQ(jls_decoder_message(decoder), "");
    jls_encoder_destroy(encoder);
    jls_decoder_destroy(decoder);
}

TEST(Api, EncodeToCallbackGivesTheSameStream)
{
    // A larger image than most tests here use, so that there is more output to hand over.
    const TestImage image = MakeImage(300, 80, 3, 255);
    const jls_params params = ParamsFor(image, 0, LINE);
    const std::vector<uint8_t> pixels = ToBuffer(image, kBytes);
    jls_encoder* encoder = jls_encoder_create();
    ASSERT_EQ(jls_encoder_set_params(encoder, &params), JLS_OK);
    std::vector<uint8_t> collected;
    // The lambda captures nothing and so converts to a C function pointer; the vector travels
    // through the user pointer. Appending keeps the order of the calls, so the result is the same
    // in however many pieces it comes. Returning 0 asks for more.
    auto append = [](void* user, const void* data, size_t size) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return 0;
    };
    ASSERT_EQ(jls_encoder_encode_to(encoder, pixels.data(), pixels.size(), &kBytes, append, &collected), JLS_OK);
    EXPECT_EQ(collected, Encode(params, pixels, kBytes).stream);
    // A callback that refuses stops the encoding.
    auto refuse = [](void*, const void*, size_t) { return 1; };
    // The encoder still has its parameters from the first run. The callback is where the stream
    // goes, and its refusal is reported like a destination without room.
    EXPECT_EQ(jls_encoder_encode_to(encoder, pixels.data(), pixels.size(), &kBytes, refuse, nullptr),
              JLS_ERROR_BUFFER_TOO_SMALL);
    jls_encoder_destroy(encoder);
}

// Each thread codes with its own objects; nothing is shared, so the bytes are those of one thread.
TEST(Api, ThreadsCodingAtOnceGiveTheBytesOfOne)
{
    // Widths run from 120 to 125 and maxval alternates between 4095 and 255, so each object
    // changes its set-up between images while the other thread does the same.
    std::vector<TestImage> images;
    for (unsigned i = 0; i < 6; ++i)
        images.push_back(MakeImage(120 + static_cast<int>(i), 90, 3, i % 2 ? 255 : 4095, i));
    // The images are captured by reference and just read, which threads may do at the same time.
    // Encoder, decoder and results belong to the one call.
    auto codeAll = [&images](std::vector<std::vector<uint8_t>>& streams, std::vector<std::vector<uint8_t>>& decoded) {
        jls_encoder* encoder = jls_encoder_create();
        jls_decoder* decoder = jls_decoder_create();
        const jls_format format{2, PIXELS, 0};
        for (const TestImage& image : images) {
            const jls_params params = ParamsFor(image, 1, SAMPLE);
            const std::vector<uint8_t> pixels = ToBuffer(image, format);
            std::vector<uint8_t> stream(jls_encode_bound(&params));
            size_t written = 0;
            jls_encoder_set_params(encoder, &params);
            jls_encoder_encode(encoder, pixels.data(), pixels.size(), &format, stream.data(), stream.size(), &written);
            // Cut to the written size before it is decoded and stored; otherwise the unused rest
            // of the bound would be compared as well.
            stream.resize(written);
            std::vector<uint8_t> samples(pixels.size());
            jls_decoder_decode(decoder, stream.data(), stream.size(), &format, samples.data(), samples.size(), nullptr);
            streams.push_back(std::move(stream));
            decoded.push_back(std::move(samples));
        }
        jls_encoder_destroy(encoder);
        jls_decoder_destroy(decoder);
    };
    std::vector<std::vector<uint8_t>> aloneStreams, aloneDecoded, streams[2], decoded[2];
    // Runs alone first and gives the reference for both threads.
    codeAll(aloneStreams, aloneDecoded);
    // std::thread copies its arguments, so the result vectors are wrapped in std::ref to be filled
    // in place. Each thread gets its own pair.
    std::thread first(codeAll, std::ref(streams[0]), std::ref(decoded[0]));
    std::thread second(codeAll, std::ref(streams[1]), std::ref(decoded[1]));
    // Both joins come before the results are read; until then the threads may still be writing
    // them.
    first.join();
    second.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(streams[t], aloneStreams) << "thread " << t;
        EXPECT_EQ(decoded[t], aloneDecoded) << "thread " << t;
    }
}

// The defaults the codec codes with: known values for 8, 12 and 16 bits, lossless and near
// lossless, small alphabets; kept thresholds stay and lift the later defaults; bad input refused.
TEST(DefaultThresholds, AreTheCodecs)
{
    // A threshold given as 0 asks for the default; another value is kept. In the row with t1 = 30
    // the usual 7 and 21 are raised to 30, because thresholds must not decrease. NEAR 3 lifts 3, 7
    // and 21 by 9, 15 and 21 to 12, 22 and 42. The rows for 4095 and 65535 agree, as the defaults
    // stop growing at 4095.
    struct TCase {
        int maxval, near, t1, t2, t3;
        int want1, want2, want3;
    } const cases[] = {
        {255, 0, 0, 0, 0, 3, 7, 21},
        {255, 3, 0, 0, 0, 12, 22, 42},
        {4095, 0, 0, 0, 0, 18, 67, 276},
        {65535, 0, 0, 0, 0, 18, 67, 276},
        {1, 0, 0, 0, 0, 1, 1, 1},
        {255, 0, 30, 0, 0, 30, 30, 30},
        {255, 0, 0, 9, 0, 3, 9, 21},
    };
    for (const TCase& c : cases) {
        // Copies, because the function reads the thresholds and writes its answers through the
        // same pointers.
        int t1 = c.t1, t2 = c.t2, t3 = c.t3;
        ASSERT_EQ(jls_default_thresholds(c.maxval, c.near, &t1, &t2, &t3), JLS_OK) << c.maxval << " " << c.near;
        EXPECT_EQ(t1, c.want1) << c.maxval << " " << c.near;
        EXPECT_EQ(t2, c.want2) << c.maxval << " " << c.near;
        EXPECT_EQ(t3, c.want3) << c.maxval << " " << c.near;
    }
    int t1 = 0, t2 = 0, t3 = 0;
    EXPECT_EQ(jls_default_thresholds(0, 0, &t1, &t2, &t3), JLS_ERROR_INVALID_PARAMETER);
    // Half of 255, rounded down, is 127, so 128 is the first NEAR refused.
    EXPECT_EQ(jls_default_thresholds(255, 128, &t1, &t2, &t3), JLS_ERROR_INVALID_PARAMETER);
    // A missing pointer is a bad argument, while values out of range, as in the two calls before,
    // are bad parameters.
    EXPECT_EQ(jls_default_thresholds(255, 0, &t1, &t2, nullptr), JLS_ERROR_INVALID_ARGUMENT);
}

}  // namespace
