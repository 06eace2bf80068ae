// Application and comment segments added to a stream and listed from it, by their bytes alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ApiHelpers.h"

namespace {

using namespace api_test;

// The common starting point of both tests: a 17x9 image with one component and one byte per
// sample, with no segments added by the caller.
std::vector<uint8_t> SmallStream()
{
    const TestImage image = MakeImage(17, 9, 1, 255);
    const jls_format format{1, JLS_LAYOUT_INTERLEAVED, 0};
    return Encode(ParamsFor(image), ToBuffer(image, format), format).stream;
}

// Works in two passes: the first has no output buffer and only learns the size needed, the second
// writes into a vector of exactly that size. The checks are EXPECT because gtest's ASSERT macros
// return without a value, which a function returning a vector cannot do.
std::vector<uint8_t> Inserted(const std::vector<uint8_t>& stream, const std::vector<jls_segment>& segments)
{
    size_t size = 0;
    EXPECT_EQ(jls_insert_segments(stream.data(), stream.size(), segments.data(), segments.size(), nullptr, 0, &size),
              segments.empty() ? JLS_OK : JLS_ERROR_BUFFER_TOO_SMALL);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(jls_insert_segments(stream.data(), stream.size(), segments.data(), segments.size(), out.data(), out.size(),
                                  &size),
              JLS_OK);
    return out;
}

TEST(MetadataApi, SegmentsInsertedAfterSoiAreListedInOrderAndDecodersPassOverThem)
{
    const std::vector<uint8_t> plain = SmallStream();
    // The explicit length of 14 keeps the zero byte and the two bytes after it; built from the
    // bare literal, the string would end after the 11 letters.
    const std::string icc = std::string("ICC_PROFILE\0\1\1", 14) + "profile";
    const std::string text = "Title: a scan";
    const std::vector<uint8_t> big(JLS_MAX_SEGMENT_DATA, 0x5A);
    // Entries hold bare pointers into icc, text and big, so those must outlive this vector. The
    // last entry shows that null data is accepted when the size is zero.
    const std::vector<jls_segment> segments = {
        {0xE2, reinterpret_cast<const unsigned char*>(icc.data()), icc.size()},
        {0xFE, reinterpret_cast<const unsigned char*>(text.data()), text.size()},
        {0xE9, big.data(), big.size()},
        {0xEF, nullptr, 0},
    };
    const std::vector<uint8_t> stream = Inserted(plain, segments);
    // Each segment costs four bytes beyond its data, two for the marker and two for the length: 16
    // for the four of them, plus 21, 13 and the big one.
    EXPECT_EQ(stream.size(), plain.size() + 4 * 4 + icc.size() + text.size() + big.size());
    size_t count = 0;
    // Room for two of the four segments: the call still succeeds and reports 4, which then sizes
    // the vector for a full listing.
    std::vector<jls_segment> listed(2);
    ASSERT_EQ(jls_list_segments(stream.data(), stream.size(), listed.data(), listed.size(), &count), JLS_OK);
    EXPECT_EQ(count, segments.size()) << "the count goes past the capacity";
    listed.resize(count);
    ASSERT_EQ(jls_list_segments(stream.data(), stream.size(), listed.data(), listed.size(), &count), JLS_OK);
    for (size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i].marker, segments[i].marker);
        // Has to stop the test on a mismatch, since the memcmp below reads this many bytes from
        // both sides. Empty segments skip it because their data may be null.
        ASSERT_EQ(listed[i].size, segments[i].size);
        if (segments[i].size > 0) {
            EXPECT_EQ(std::memcmp(listed[i].data, segments[i].data, segments[i].size), 0);
        }
    }
    jls_info before, after;
    ASSERT_EQ(jls_read_header(plain.data(), plain.size(), &before), JLS_OK);
    ASSERT_EQ(jls_read_header(stream.data(), stream.size(), &after), JLS_OK);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    const jls_format format{1, JLS_LAYOUT_INTERLEAVED, 0};
    std::vector<uint8_t> a(17 * 9), b(17 * 9);
    ASSERT_EQ(jls_decode(plain.data(), plain.size(), &format, a.data(), a.size(), nullptr), JLS_OK);
    ASSERT_EQ(jls_decode(stream.data(), stream.size(), &format, b.data(), b.size(), nullptr), JLS_OK);
    EXPECT_EQ(a, b);
    // A plain stream has none.
    EXPECT_EQ(jls_list_segments(plain.data(), plain.size(), nullptr, 0, &count), JLS_OK);
    // The variable still held 4 from the listing above, so zero proves that the call wrote it.
    EXPECT_EQ(count, 0u);
}

TEST(MetadataApi, MisuseAndDamageAreRefused)
{
    const std::vector<uint8_t> plain = SmallStream();
    const uint8_t byte = 1;
    const std::vector<uint8_t> tooBig(JLS_MAX_SEGMENT_DATA + 1);
    // Too small for any complete stream, so the statuses expected below also show that bad
    // arguments and a bad stream are reported ahead of a short buffer.
    uint8_t out[16];
    size_t size = 0;
    // One fault per case, with a valid stream throughout, so the status can only come from the
    // segment.
    struct Case {
        const char* Name;
        jls_segment Segment;
        jls_status Status;
    } cases[] = {
        {"a marker that is not APPn or COM", {0xDB, &byte, 1}, JLS_ERROR_INVALID_ARGUMENT},
        {"more than a segment holds", {0xE1, tooBig.data(), tooBig.size()}, JLS_ERROR_INVALID_ARGUMENT},
        {"bytes without data", {0xE1, nullptr, 3}, JLS_ERROR_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(jls_insert_segments(plain.data(), plain.size(), &c.Segment, 1, out, sizeof out, &size), c.Status);
    }
    const jls_segment comment{0xFE, &byte, 1};
    // Starting one byte in cuts the SOI marker in half, so there is no place to insert after.
    EXPECT_EQ(jls_insert_segments(plain.data() + 1, plain.size() - 1, &comment, 1, out, sizeof out, &size),
              JLS_ERROR_INVALID_STREAM);
    // A segment that runs past the data.
    const std::vector<uint8_t> stream = Inserted(plain, {comment});
    size_t count = 0;
    // Six bytes cover SOI, the comment's marker and its length field, but not its single data
    // byte, which would be the seventh.
    EXPECT_EQ(jls_list_segments(stream.data(), 6, nullptr, 0, &count), JLS_ERROR_INVALID_STREAM);
    // Without the two SOI bytes the data opens directly with the comment segment, and a
    // well-formed segment alone is not accepted as a stream.
    EXPECT_EQ(jls_list_segments(stream.data() + 2, stream.size() - 2, nullptr, 0, &count), JLS_ERROR_INVALID_STREAM);
}

}  // namespace
