// The thread count through the API: counts checked, and the samples of a decode the same
// whatever the count, on the reference vectors with restart markers or plane-by-plane scans
// and on streams whose restart intervals end in awkward places; streams encoded with more
// threads decode to the image.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

#include <jls/jls.hpp>

#include "ApiHelpers.h"

using namespace api_test;

namespace {

// Counts that leave some threads without an interval, split unevenly, and outnumber the cores.
constexpr int kCounts[] = {1, 2, 3, 8};

// What one decode gave. ExpectSameDecodes compares all three fields between counts, so the samples
// have to agree even when the decode failed part way.
struct TDecoded {
    jls_status status = JLS_OK;
    std::string message;
    std::vector<uint8_t> samples;
};

// Decodes into planes (which every stream, subsampled or not, decodes into) with one object,
// as an application decoding many images would.
TDecoded DecodePlanes(jls_decoder* decoder, const std::vector<uint8_t>& stream)
{
    TDecoded decoded;
    jls_info info;
    // The header is read without the decoder object. If that fails, the result carries only the
    // status: message and samples stay empty, and the decoder keeps whatever its previous run
    // left.
    decoded.status = jls_read_header(stream.data(), stream.size(), &info);
    if (decoded.status != JLS_OK)
        return decoded;
    // Samples above 255 need two bytes. Stride 0 asks for tightly packed rows, so the size
    // computed next holds samples only, with no padding that could differ between runs.
    const jls_format format{info.maxval > 255 ? 2 : 1, JLS_LAYOUT_PLANAR, 0};
    size_t size = 0;
    // A non-fatal check, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_EQ(jls_decoded_size(&info, &format, &size), JLS_OK);
    // Filled with zeros so that bytes a failing decode never reaches have a known value, and
    // partial results of two counts can be compared.
    decoded.samples.assign(size, 0);
    decoded.status =
        jls_decoder_decode(decoder, stream.data(), stream.size(), &format, decoded.samples.data(), size, nullptr);
    // Copied into a string of its own, so the next run on this decoder cannot change a message
    // kept for comparison.
    decoded.message = jls_decoder_message(decoder);
    return decoded;
}

// A decoder object per count, kept over every stream of a test.
class TDecoders {
public:
    TDecoders()
    {
        // The decoders are created in the order of kCounts, so FDecoders[i] runs with kCounts[i]
        // threads. ExpectSameDecodes relies on that pairing for its messages, and on entry 0 being
        // the one-thread decoder.
        for (int threads : kCounts) {
            jls_decoder* decoder = jls_decoder_create();
            EXPECT_EQ(jls_decoder_set_threads(decoder, threads), JLS_OK);
            FDecoders.push_back(decoder);
        }
    }
    ~TDecoders()
    {
        for (jls_decoder* decoder : FDecoders)
            jls_decoder_destroy(decoder);
    }
    // The destructor destroys the raw handles, so a copy would destroy the same decoders a second
    // time.
    TDecoders(const TDecoders&) = delete;
    TDecoders& operator=(const TDecoders&) = delete;

    // Every count gives what one thread gives: the samples, or the failure and its message.
    void ExpectSameDecodes(const std::vector<uint8_t>& stream, const std::string& name) const
    {
        // The reference is decoded anew for each stream by the one-thread decoder. A new first
        // entry in kCounts would silently change what the other counts are measured against.
        const TDecoded one = DecodePlanes(FDecoders[0], stream);
        for (size_t i = 1; i < FDecoders.size(); ++i) {
            const TDecoded many = DecodePlanes(FDecoders[i], stream);
            EXPECT_EQ(many.status, one.status) << name << ", " << kCounts[i] << " threads: " << many.message;
            EXPECT_EQ(many.message, one.message) << name << ", " << kCounts[i] << " threads";
            // Compared inside EXPECT_TRUE so that a mismatch reports the name and count rather
            // than the contents of the buffers.
            EXPECT_TRUE(many.samples == one.samples) << name << ", " << kCounts[i] << " threads: samples differ";
        }
        // The default count too, through the one-call function.
        if (one.status == JLS_OK) {
            jls_info info;
            // A failing ASSERT leaves only this helper; the calling test goes on with its next
            // stream.
            ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_OK);
            const jls_format format{info.maxval > 255 ? 2 : 1, JLS_LAYOUT_PLANAR, 0};
            // Sized from the one-thread result. The format is built by the same rule as in
            // DecodePlanes, so the two buffers have the same layout and can be compared byte for
            // byte.
            std::vector<uint8_t> samples(one.samples.size());
            EXPECT_EQ(jls_decode(stream.data(), stream.size(), &format, samples.data(), samples.size(), nullptr),
                      JLS_OK);
            EXPECT_TRUE(samples == one.samples) << name << ", default threads: samples differ";
        }
    }

private:
    std::vector<jls_decoder*> FDecoders;
};

// Probes both ends of the accepted range, 0 to 1024, with the first value beyond each end and the
// int extremes. It then checks that encoder and decoder still round-trip an image after the
// refusals.
TEST(Threads, CountsOutsideTheRangeAreRefused)
{
    struct Case {
        int threads;
        jls_status expected;
    };
    // The accepted counts come first, so 1024 is the last one taken before the refusals, and the
    // round trip below follows from that state with an image of only 9 rows.
    const Case cases[] = {{0, JLS_OK},
                          {1, JLS_OK},
                          {1024, JLS_OK},
                          {-1, JLS_ERROR_INVALID_PARAMETER},
                          {1025, JLS_ERROR_INVALID_PARAMETER},
                          {INT_MIN, JLS_ERROR_INVALID_PARAMETER},
                          {INT_MAX, JLS_ERROR_INVALID_PARAMETER}};
    jls_encoder* encoder = jls_encoder_create();
    jls_decoder* decoder = jls_decoder_create();
    for (const Case& c : cases) {
        EXPECT_EQ(jls_encoder_set_threads(encoder, c.threads), c.expected) << c.threads;
        EXPECT_EQ(jls_decoder_set_threads(decoder, c.threads), c.expected) << c.threads;
        const std::string encoderMessage = jls_encoder_message(encoder);
        const std::string decoderMessage = jls_decoder_message(decoder);
        if (c.expected == JLS_OK) {
            EXPECT_EQ(encoderMessage, "");
            EXPECT_EQ(decoderMessage, "");
        } else {
            EXPECT_NE(encoderMessage.find("threads must be between 0 and 1024"), std::string::npos) << encoderMessage;
            // The decoder's whole text must equal the encoder's, not merely contain the same
            // phrase.
            EXPECT_EQ(decoderMessage, encoderMessage);
        }
    }
    // A refused count leaves the objects coding as before.
    const TestImage image = MakeImage(12, 9, 1, 255);
    const jls_format format{1, JLS_LAYOUT_INTERLEAVED, 0};
    const std::vector<uint8_t> pixels = ToBuffer(image, format);
    const jls_params params = ParamsFor(image);
    ASSERT_EQ(jls_encoder_set_params(encoder, &params), JLS_OK);
    std::vector<uint8_t> stream(jls_encode_bound(&params));
    size_t written = 0;
    EXPECT_EQ(jls_encoder_encode(encoder, pixels.data(), pixels.size(), &format, stream.data(), stream.size(), &written),
              JLS_OK);
    std::vector<uint8_t> decoded(pixels.size());
    // Only the bytes written are passed on. The buffer has the size of the encoding bound, and its
    // tail is not part of the stream.
    EXPECT_EQ(jls_decoder_decode(decoder, stream.data(), written, &format, decoded.data(), decoded.size(), nullptr),
              JLS_OK);
    EXPECT_EQ(decoded, pixels);
    jls_encoder_destroy(encoder);
    jls_decoder_destroy(decoder);

    // A null object is reported as an invalid argument, a status distinct from the invalid
    // parameter given for a count out of range.
    EXPECT_EQ(jls_encoder_set_threads(nullptr, 1), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_decoder_set_threads(nullptr, 1), JLS_ERROR_INVALID_ARGUMENT);
    // The C++ objects throw the status.
    jls::decoder cppDecoder;
    // FAIL runs only if set_threads returns normally. A different exception type would escape the
    // handler, and gtest would report it as a failure.
    try {
        cppDecoder.set_threads(-3);
        FAIL() << "no exception";
    } catch (const jls::error& e) {
        EXPECT_EQ(e.code(), JLS_ERROR_INVALID_PARAMETER);
    }
    jls::encoder cppEncoder;
    EXPECT_THROW(cppEncoder.set_threads(2000), jls::error);
}

// Restart intervals, plane-by-plane scans, subsampled and foreign streams: all vectors.
TEST(Threads, VectorsDecodeAlikeWhateverTheCount)
{
    const std::string root = VECTORS_DIR;
    // The same decoders serve both manifests, so state left over from one stream, or from a failed
    // one, would show up as a difference in a later one.
    TDecoders decoders;
    int withRestarts = 0;
    for (const auto& [manifest, folder] :
         {std::pair{root + "/MANIFEST.tsv", root + "/jls/"}, std::pair{root + "/foreign/MANIFEST.tsv", root + "/foreign/jls/"}})
        for (const std::string& name : ManifestNames(manifest)) {
            const std::vector<uint8_t> stream = ReadBytes(folder + name + ".jls");
            // Without this check, a file that reads as empty could fail alike at every count and
            // pass the comparison unnoticed.
            ASSERT_FALSE(stream.empty()) << name;
            jls_info info;
            if (jls_read_header(stream.data(), stream.size(), &info) == JLS_OK && info.restart_interval > 0)
                ++withRestarts;
            decoders.ExpectSameDecodes(stream, name);
        }
    // The set must hold streams with restart markers for this test to mean anything.
    EXPECT_GE(withRestarts, 3);
}

// One image shape with its coding parameters. restartInterval counts rows, with 0 asking for none;
// near is the largest error allowed per sample, with 0 meaning lossless. The name also becomes
// part of the test's name, so it must be unique and made of letters, digits and underscores.
struct TStripeCase {
    const char* name;
    int width, height, components, maxval, near;
    jls_interleave interleave;
    int restartInterval;
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const TStripeCase& c, std::ostream* os) { *os << c.name; }

// Both parameterized tests below run over the same table: one varies the decoder's count, the
// other the encoder's as well.
class Stripes : public testing::TestWithParam<TStripeCase> {};

const jls_interleave NONE = JLS_INTERLEAVE_NONE;
const jls_interleave LINE = JLS_INTERLEAVE_LINE;
const jls_interleave SAMPLE = JLS_INTERLEAVE_SAMPLE;

// The heights are picked against the intervals: 17 rows by 4 give four full intervals and one row
// left over, 12 rows by 6 give two intervals for 3 or 8 threads to share, and 100 rows in a 10-row
// image never reach a first restart. Cases with interval 0 leave the choice to the encoder.
INSTANTIATE_TEST_SUITE_P(
    Api, Stripes,
    testing::Values(TStripeCase{"last_interval_of_one_row", 64, 17, 1, 255, 0, NONE, 4},
                    TStripeCase{"interval_larger_than_image", 40, 10, 1, 255, 0, NONE, 100},
                    TStripeCase{"fewer_intervals_than_threads", 50, 12, 1, 255, 0, NONE, 6},
                    TStripeCase{"one_row_intervals", 30, 9, 1, 255, 0, NONE, 1},
                    TStripeCase{"one_row_image", 100, 1, 1, 255, 0, NONE, 0},
                    TStripeCase{"planes", 33, 21, 3, 255, 0, NONE, 0},
                    TStripeCase{"planes_with_restarts", 33, 21, 3, 255, 0, NONE, 5},
                    TStripeCase{"lines_near", 45, 26, 3, 255, 2, LINE, 3},
                    TStripeCase{"samples_12_bits", 37, 23, 3, 4095, 0, SAMPLE, 7},
                    TStripeCase{"grey_16_bits_near", 29, 31, 1, 65535, 5, NONE, 0},
                    TStripeCase{"four_planes_16_bits", 17, 13, 4, 1023, 1, NONE, 2}),
    [](const testing::TestParamInfo<TStripeCase>& param) { return std::string(param.param.name); });

std::vector<uint8_t> EncodeWith(jls_encoder* encoder, const jls_params& params, const std::vector<uint8_t>& pixels,
                                const jls_format& format)
{
    // Parameters are set before each encoding, while the thread count is left as the caller set
    // it. This lets one encoder object be reused across counts.
    EXPECT_EQ(jls_encoder_set_params(encoder, &params), JLS_OK) << jls_encoder_message(encoder);
    std::vector<uint8_t> stream(jls_encode_bound(&params));
    size_t written = 0;
    EXPECT_EQ(jls_encoder_encode(encoder, pixels.data(), pixels.size(), &format, stream.data(), stream.size(), &written),
              JLS_OK)
        << jls_encoder_message(encoder);
    // Cut from the bound to the real length, so that readers of the stream see no trailing bytes.
    stream.resize(written);
    return stream;
}

TEST_P(Stripes, DecodeAlikeWhateverTheCount)
{
    const TStripeCase& c = GetParam();
    const TestImage image = MakeImage(c.width, c.height, c.components, c.maxval);
    const jls_format format{c.maxval > 255 ? 2 : 1, JLS_LAYOUT_PLANAR, 0};
    jls_params params = ParamsFor(image, c.near, c.interleave);
    params.restart_interval = c.restartInterval;
    const std::vector<uint8_t> stream = Encode(params, ToBuffer(image, format), format).stream;
    jls_info info;
    ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_OK);
    // The interval is stored as asked for, even when it exceeds the image height, as with 100 rows
    // for a 10-row image.
    EXPECT_EQ(info.restart_interval, c.restartInterval);
    TDecoders decoders;
    decoders.ExpectSameDecodes(stream, c.name);
    // Only lossless coding gives the input back exactly. The pixels were packed in the same planar
    // format that DecodePlanes uses, so the buffers compare directly.
    if (c.near == 0) {
        jls_decoder* decoder = jls_decoder_create();
        EXPECT_EQ(DecodePlanes(decoder, stream).samples, ToBuffer(image, format));
        jls_decoder_destroy(decoder);
    }
}

// One encoder object over every count: each stream decodes, with one thread and with many,
// to what the one-thread stream decodes to. Without a restart interval asked for, a stream of
// many threads has none or one row count per thread's stripe.
TEST_P(Stripes, EncodedWithManyThreadsDecodeToTheImage)
{
    const TStripeCase& c = GetParam();
    const TestImage image = MakeImage(c.width, c.height, c.components, c.maxval, 7);
    const jls_format format{c.maxval > 255 ? 2 : 1, JLS_LAYOUT_PLANAR, 0};
    jls_params params = ParamsFor(image, c.near, c.interleave);
    params.restart_interval = c.restartInterval;
    const std::vector<uint8_t> pixels = ToBuffer(image, format);
    jls_encoder* encoder = jls_encoder_create();
    jls_decoder* one = jls_decoder_create();
    ASSERT_EQ(jls_decoder_set_threads(one, 1), JLS_OK);
    // The encoder has not been given a count yet, so the reference uses the one it was created
    // with. The first pass of the loop, with one thread, must then reproduce these samples even
    // for near-lossless cases.
    const TDecoded reference = DecodePlanes(one, EncodeWith(encoder, params, pixels, format));
    ASSERT_EQ(reference.status, JLS_OK) << reference.message;
    if (c.near == 0) {
        EXPECT_EQ(reference.samples, pixels);
    }
    TDecoders decoders;
    for (int threads : kCounts) {
        ASSERT_EQ(jls_encoder_set_threads(encoder, threads), JLS_OK);
        const std::vector<uint8_t> stream = EncodeWith(encoder, params, pixels, format);
        const std::string name = std::string(c.name) + ", encoded with " + std::to_string(threads) + " threads";
        const TDecoded decoded = DecodePlanes(one, stream);
        ASSERT_EQ(decoded.status, JLS_OK) << name << ": " << decoded.message;
        // Near-lossless stripes restart the statistics elsewhere than one thread does, so their
        // reconstruction differs; it stays within NEAR of the image.
        if (c.near == 0 || c.restartInterval > 0 || threads == 1) {
            EXPECT_TRUE(decoded.samples == reference.samples) << name << ": samples differ";
        } else {
            // Samples in host order.
            const size_t bytes = static_cast<size_t>(format.sample_bytes);
            // Reads the sample at byte offset i. memcpy avoids an unaligned or aliased access, and
            // widening to int keeps the difference below signed, so 3 - 5 gives -2 instead of
            // wrapping.
            auto sample = [bytes](const std::vector<uint8_t>& buffer, size_t i) {
                uint16_t wide = 0;
                if (bytes == 2)
                    std::memcpy(&wide, &buffer[i], 2);
                return bytes == 2 ? int{wide} : int{buffer[i]};
            };
            // Measured against the original pixels, not the reference: with near 5, two valid
            // reconstructions may each be off by 5 in opposite directions and so differ by 10. The
            // loop bound keeps the last two-byte read inside the buffer.
            for (size_t i = 0; i + bytes <= pixels.size(); i += bytes)
                ASSERT_LE(std::abs(sample(pixels, i) - sample(decoded.samples, i)), c.near) << name << ": byte " << i;
        }
        // Crosses the encoder's count with the decoders' counts, so a stream made by 3 threads is
        // also decoded by 2 and by 8.
        decoders.ExpectSameDecodes(stream, name);
        jls_info info;
        ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &info), JLS_OK);
        // Rounded up so that the stripes cover the image: 31 rows give stripes of 16 rows for 2
        // threads, 11 for 3 and 4 for 8, where the last stripe has only 3 rows.
        const int stripeRows = (c.height + threads - 1) / threads;
        if (c.restartInterval > 0 || threads == 1) {
            // An interval asked for is kept whatever the count, and a single thread adds none.
            // With several components and no interval asked for, the header's value is left
            // unchecked.
            EXPECT_EQ(info.restart_interval, c.restartInterval) << name;
        } else if (c.components == 1) {
            // A one-row image is one stripe.
            EXPECT_EQ(info.restart_interval, c.height > 1 ? stripeRows : 0) << name;
        }
    }
    jls_encoder_destroy(encoder);
    jls_decoder_destroy(one);
}

// The offset of the n-th (from 0) restart marker of a stream's coded data.
size_t RestartMarker(const std::vector<uint8_t>& stream, int n)
{
    // The counter drops only when a marker matched, because n-- is the last operand of the
    // condition: n = 1 skips one marker and returns the next. JPEG-LS stuffs a zero bit after a
    // 0xFF byte, so coded samples never form the pair 0xFF, 0xD0 to 0xD7. The stream's size is
    // returned when there are too few markers.
    for (size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7 && n-- == 0)
            return i;
    return stream.size();
}

// A stream of 8 intervals damaged in the third fails, or decodes, the same whatever the count.
TEST(Threads, DamageInOneIntervalFailsAlike)
{
    const TestImage image = MakeImage(48, 64, 1, 255);
    const jls_format format{1, JLS_LAYOUT_PLANAR, 0};
    jls_params params = ParamsFor(image);
    params.restart_interval = 8;
    const std::vector<uint8_t> stream = Encode(params, ToBuffer(image, format), format).stream;
    // Markers are counted from 0 and stand between intervals, so marker 1 opens the third interval
    // and marker 2 closes it. The 64 rows in intervals of 8 give seven markers.
    const size_t second = RestartMarker(stream, 1);
    const size_t third = RestartMarker(stream, 2);
    // Marker 1 comes before marker 2, so this one check covers both offsets before they are used
    // as indexes below.
    ASSERT_LT(third, stream.size());
    TDecoders decoders;

    // Keeps the two-byte marker and four bytes of the third interval, so the data ends inside that
    // interval.
    std::vector<uint8_t> truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(second + 6));
    decoders.ExpectSameDecodes(truncated, "truncated in interval 3");
    jls_decoder* decoder = jls_decoder_create();
    // ExpectSameDecodes only asks for agreement, so that the truncated stream really fails is
    // checked separately.
    EXPECT_NE(DecodePlanes(decoder, truncated).status, JLS_OK);
    jls_decoder_destroy(decoder);

    std::vector<uint8_t> misnumbered = stream;
    // Restart markers are numbered in turn from 0xD0, so this one was 0xD2. 0xD6 is a valid
    // restart marker, but out of sequence here.
    misnumbered[third + 1] = 0xD6;
    decoders.ExpectSameDecodes(misnumbered, "restart marker 3 misnumbered");

    std::vector<uint8_t> garbled = stream;
    // Starts after the opening marker's two bytes and stops before the closing one, leaving both
    // intact. Bytes of 0xFF are kept and others are flipped, such as 0x12 to 0x48. A 0xA5 becomes
    // 0xFF, so marker-like pairs may appear. Whether the result decodes is left open; the counts
    // must only agree.
    for (size_t i = second + 2; i < third; ++i)
        garbled[i] = static_cast<uint8_t>(garbled[i] == 0xFF ? 0xFF : garbled[i] ^ 0x5A);
    decoders.ExpectSameDecodes(garbled, "interval 3 garbled");
}

// Round trip through the C++ classes with different counts on each side, and through the free
// function, which is given no count.
TEST(Threads, CppObjectsCodeWithTheirCount)
{
    const TestImage image = MakeImage(40, 30, 3, 255);
    // The maxval of 255 lets every sample fit in a byte. The vector keeps the order of
    // image.samples, and the default layout must give that order back.
    std::vector<std::uint8_t> pixels(image.samples.begin(), image.samples.end());
    jls::params params = ParamsFor(image, 0, JLS_INTERLEAVE_SAMPLE);
    jls::encoder encoder(params);
    encoder.set_threads(2);
    const std::vector<std::uint8_t> stream = encoder.encode(pixels);
    jls::decoder decoder;
    decoder.set_threads(3);
    EXPECT_EQ(decoder.decode<std::uint8_t>(stream), pixels);
    EXPECT_EQ(jls::decode<std::uint8_t>(stream), pixels);
}

// Figures per thread of an object's last run, through the C call; -1 marks slots left alone.
template <typename Object>
std::vector<double> ThreadSeconds(const Object* object,
                                  jls_status (*figures)(const Object*, double*, size_t, size_t*))
{
    // Starts at a nonzero value, so a call that succeeds without storing a count would not pass
    // for an object without figures. The call with no array and no slots only asks for the count.
    size_t count = 99;
    EXPECT_EQ(figures(object, nullptr, 0, &count), JLS_OK);
    // Two slots more than needed: the first one past the figures must keep its -1, which no
    // processor time can equal.
    std::vector<double> seconds(count + 2, -1.0);
    size_t again = 0;
    EXPECT_EQ(figures(object, seconds.data(), seconds.size(), &again), JLS_OK);
    EXPECT_EQ(again, count);
    EXPECT_EQ(seconds[count], -1.0) << "a slot past the figures was written";
    seconds.resize(count);
    return seconds;
}

// Follows the figures through an object's life: none before a run, one per thread after it, fewer
// for a small decode, none after a failure. The steps share one encoder and one decoder, so their
// order matters.
TEST(Threads, EachThreadsProcessorTimeIsReported)
{
    // Plane by plane and 18432 samples: the decoder splits it too.
    const TestImage image = MakeImage(96, 64, 3, 255);
    const jls_format format{1, JLS_LAYOUT_PLANAR, 0};
    const std::vector<uint8_t> pixels = ToBuffer(image, format);
    const jls_params params = ParamsFor(image);
    jls_encoder* encoder = jls_encoder_create();
    jls_decoder* decoder = jls_decoder_create();
    ASSERT_EQ(jls_encoder_set_params(encoder, &params), JLS_OK);
    // The helper's own count starts at 99, so an empty result means the call really reported zero.
    EXPECT_TRUE(ThreadSeconds(encoder, &jls_encoder_thread_seconds).empty()) << "before any encoding";
    EXPECT_TRUE(ThreadSeconds(decoder, &jls_decoder_thread_seconds).empty()) << "before any decoding";

    std::vector<uint8_t> stream(jls_encode_bound(&params));
    std::vector<uint8_t> decoded(pixels.size());
    for (const int threads : kCounts) {
        ASSERT_EQ(jls_encoder_set_threads(encoder, threads), JLS_OK);
        ASSERT_EQ(jls_decoder_set_threads(decoder, threads), JLS_OK);
        size_t written = 0;
        ASSERT_EQ(jls_encoder_encode(encoder, pixels.data(), pixels.size(), &format, stream.data(), stream.size(),
                                     &written),
                  JLS_OK);
        ASSERT_EQ(jls_decoder_decode(decoder, stream.data(), written, &format, decoded.data(), decoded.size(), nullptr),
                  JLS_OK);
        // Both vectors are fetched before the loop body runs, so the figures checked are those of
        // the encode and decode just above.
        for (const auto& [direction, seconds] :
             {std::pair{"encode", ThreadSeconds(encoder, &jls_encoder_thread_seconds)},
              std::pair{"decode", ThreadSeconds(decoder, &jls_decoder_thread_seconds)}}) {
            EXPECT_EQ(seconds.size(), static_cast<size_t>(threads)) << direction << ", " << threads << " threads";
            // Zero is allowed, since a short task may finish within one tick of the clock.
            for (const double figure : seconds)
                EXPECT_GE(figure, 0.0) << direction << ", " << threads << " threads";
        }
        // A header read is no decoding: the figures stay.
        jls_info info;
        ASSERT_EQ(jls_decoder_read_header(decoder, stream.data(), written, &info), JLS_OK);
        EXPECT_EQ(ThreadSeconds(decoder, &jls_decoder_thread_seconds).size(), static_cast<size_t>(threads));
    }

    // Fewer slots than threads: those filled, the count whole.
    double two[2] = {-1.0, -1.0};
    size_t count = 0;
    EXPECT_EQ(jls_encoder_thread_seconds(encoder, two, 1, &count), JLS_OK);
    EXPECT_EQ(count, static_cast<size_t>(kCounts[std::size(kCounts) - 1]));
    EXPECT_GE(two[0], 0.0);
    EXPECT_EQ(two[1], -1.0);

    // A small image is decoded on the calling thread alone, whatever the count.
    const TestImage small = MakeImage(20, 10, 3, 255);
    const std::vector<uint8_t> smallPixels = ToBuffer(small, format);
    const Encoded smallStream = Encode(ParamsFor(small), smallPixels, format);
    ASSERT_EQ(smallStream.status, JLS_OK);
    // The output buffer is still the one for the larger image; room to spare is accepted.
    ASSERT_EQ(jls_decoder_decode(decoder, smallStream.stream.data(), smallStream.stream.size(), &format,
                                 decoded.data(), decoded.size(), nullptr),
              JLS_OK);
    EXPECT_EQ(ThreadSeconds(decoder, &jls_decoder_thread_seconds).size(), 1u);

    // A failed run leaves no figures.
    size_t written = 0;
    // One input byte is missing while the output buffer is ample, so the status refers to the
    // pixels. The eight figures of the last good run must be gone afterwards.
    EXPECT_EQ(jls_encoder_encode(encoder, pixels.data(), pixels.size() - 1, &format, stream.data(), stream.size(),
                                 &written),
              JLS_ERROR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(ThreadSeconds(encoder, &jls_encoder_thread_seconds).empty());
    // Half the stream breaks off early, which counts as a fault of the stream, not of a buffer.
    EXPECT_EQ(jls_decoder_decode(decoder, smallStream.stream.data(), smallStream.stream.size() / 2, &format,
                                 decoded.data(), decoded.size(), nullptr),
              JLS_ERROR_INVALID_STREAM);
    EXPECT_TRUE(ThreadSeconds(decoder, &jls_decoder_thread_seconds).empty());

    // Arguments.
    EXPECT_EQ(jls_encoder_thread_seconds(nullptr, two, 2, &count), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_decoder_thread_seconds(nullptr, two, 2, &count), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_encoder_thread_seconds(encoder, two, 2, nullptr), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_decoder_thread_seconds(decoder, two, 2, nullptr), JLS_ERROR_INVALID_ARGUMENT);
    // A null array is refused only when slots are claimed for it; with zero slots it is the valid
    // count query that ThreadSeconds makes.
    EXPECT_EQ(jls_encoder_thread_seconds(encoder, nullptr, 1, &count), JLS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jls_decoder_thread_seconds(decoder, nullptr, 1, &count), JLS_ERROR_INVALID_ARGUMENT);
    jls_encoder_destroy(encoder);
    jls_decoder_destroy(decoder);

    // The C++ objects give them as vectors.
    jls::encoder cppEncoder(params);
    cppEncoder.set_threads(3);
    const std::vector<std::uint8_t> cppStream =
        cppEncoder.encode(jls::span<const std::uint8_t>(pixels.data(), pixels.size()), JLS_LAYOUT_PLANAR);
    EXPECT_EQ(cppEncoder.thread_seconds().size(), 3u);
    jls::decoder cppDecoder;
    cppDecoder.set_threads(1);
    // The decoded samples are dropped on purpose, as only the number of figures matters here.
    cppDecoder.decode<std::uint8_t>(cppStream, JLS_LAYOUT_PLANAR);
    EXPECT_EQ(cppDecoder.thread_seconds().size(), 1u);
}

}  // namespace
