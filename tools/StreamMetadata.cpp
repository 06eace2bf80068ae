/*
 * Turns picture metadata into JPEG marker segments and back. MetadataSegments builds a JFIF
 * segment, then the ICC profile cut into chunks, then the text comments; StreamWithSegments puts
 * such a list into an encoded stream, and MetadataOfStream reads the same three kinds back.
 * Resolution may be held per metre, while JFIF stores 16-bit densities per inch or centimetre, so
 * writing can round or drop it; such losses are named in notKept and the rest is still written.
 * Writer and reader rely on the same identifiers and byte offsets, so a layout change has to be
 * made in both.
 */
#include "StreamMetadata.h"

#include <jls/jls.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "ToolErrors.h"

namespace {

constexpr int APP0 = 0xE0;
constexpr int APP2 = 0xE2;
constexpr int COM = 0xFE;
constexpr char JFIF_ID[] = "JFIF";
constexpr char ICC_ID[] = "ICC_PROFILE";
// Contents of an APP2 segment after its identifier, sequence number and count.
constexpr size_t ICC_CHUNK_BYTES = JLS_MAX_SEGMENT_DATA - sizeof ICC_ID - 2;
constexpr double METRES_PER_INCH = 0.0254;
enum TJfifUnit : uint8_t { JFIF_ASPECT = 0, JFIF_DPI = 1, JFIF_DPCM = 2 };

// The casts keep just the low 16 bits, so the caller has to bound the value; JfifSegment turns
// away anything above 65535 first.
void BigEndian16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

uint32_t BigEndian16(const uint8_t* bytes) { return uint32_t(bytes[0]) << 8 | bytes[1]; }

// The callers' idBytes includes the terminating zero, so a longer identifier that merely begins
// alike does not match. The size test comes first to keep memcmp inside a short segment.
bool StartsWith(const jls_segment& segment, const char* id, size_t idBytes)
{
    return segment.size >= idBytes && std::memcmp(segment.data, id, idBytes) == 0;
}

// JFIF densities for pixels per metre: per centimetre when exact, else per inch when that
// gives the same pixels per metre back, else per centimetre rounded (false).
bool JfifDensity(uint32_t perMetre, uint8_t unit, uint32_t& density)
{
    if (unit == JFIF_DPCM) {
        density = (perMetre + 50) / 100;
        return perMetre % 100 == 0;
    }
    // 11811 per metre is 299.9994 per inch, rounded to 300, and 300 / 0.0254 rounds back to 11811:
    // exact here, though not per centimetre.
    density = static_cast<uint32_t>(std::lround(perMetre * METRES_PER_INCH));
    return static_cast<uint32_t>(std::lround(density / METRES_PER_INCH)) == perMetre;
}

std::vector<uint8_t> JfifSegment(const TImageMetadata& metadata, std::vector<std::string>& notKept)
{
    uint8_t unit = JFIF_ASPECT;
    uint32_t x = metadata.ResolutionX, y = metadata.ResolutionY;
    if (metadata.ResolutionPerMetre) {
        uint32_t dpiX = 0, dpiY = 0, dpcmX = 0, dpcmY = 0;
        // One unit byte serves both axes, so a unit counts as exact only when it is so for X and Y
        // together.
        const bool dpcmExactX = JfifDensity(x, JFIF_DPCM, dpcmX), dpcmExactY = JfifDensity(y, JFIF_DPCM, dpcmY);
        const bool dpiExactX = JfifDensity(x, JFIF_DPI, dpiX), dpiExactY = JfifDensity(y, JFIF_DPI, dpiY);
        if (dpcmExactX && dpcmExactY) {
            unit = JFIF_DPCM;
            x = dpcmX;
            y = dpcmY;
        } else if (dpiExactX && dpiExactY) {
            unit = JFIF_DPI;
            x = dpiX;
            y = dpiY;
        } else {
            notKept.push_back("pHYs (resolution rounded to dots per centimetre)");
            unit = JFIF_DPCM;
            x = dpcmX;
            y = dpcmY;
        }
    }
    // Rounding can reach zero: 40 per metre gives 0 dots per centimetre. The empty result makes
    // MetadataSegments add no JFIF segment.
    if (x == 0 || y == 0 || x > 65535 || y > 65535) {
        notKept.push_back("pHYs (a resolution JFIF cannot give)");
        return {};
    }
    std::vector<uint8_t> data(JFIF_ID, JFIF_ID + sizeof JFIF_ID);
    // Version 1.2, then the unit at offset 7; the densities follow at 8 and 10, where
    // MetadataOfStream reads them.
    data.insert(data.end(), {1, 2, unit});
    BigEndian16(data, x);
    BigEndian16(data, y);
    // No thumbnail.
    data.insert(data.end(), {0, 0});
    return data;
}

}  // namespace

std::vector<TStreamSegment> MetadataSegments(const TImageMetadata& metadata, std::vector<std::string>& notKept)
{
    std::vector<TStreamSegment> segments;
    if (metadata.ResolutionX > 0 && metadata.ResolutionY > 0)
        if (std::vector<uint8_t> jfif = JfifSegment(metadata, notKept); !jfif.empty())
            segments.push_back({APP0, std::move(jfif)});
    const std::vector<uint8_t>& profile = metadata.IccProfile;
    // Rounds up to count a partial last chunk; an empty profile gives 0 and no segment. The limit
    // of 255 comes from the sequence number and the count taking one byte each.
    const size_t chunks = (profile.size() + ICC_CHUNK_BYTES - 1) / ICC_CHUNK_BYTES;
    if (chunks > 255)
        notKept.push_back("iCCP (a profile over 255 segments)");
    else
        for (size_t i = 0; i < chunks; ++i) {
            std::vector<uint8_t> data(ICC_ID, ICC_ID + sizeof ICC_ID);
            data.push_back(static_cast<uint8_t>(i + 1));
            data.push_back(static_cast<uint8_t>(chunks));
            const size_t start = i * ICC_CHUNK_BYTES;
            data.insert(data.end(), profile.begin() + static_cast<std::ptrdiff_t>(start),
                        profile.begin() + static_cast<std::ptrdiff_t>(std::min(profile.size(), start + ICC_CHUNK_BYTES)));
            segments.push_back({APP2, std::move(data)});
        }
    for (const auto& [keyword, text] : metadata.Text) {
        const std::string comment = keyword + ": " + text;
        if (comment.size() > JLS_MAX_SEGMENT_DATA)
            notKept.push_back("text '" + keyword + "' (over 64 kB)");
        else
            segments.push_back({COM, std::vector<uint8_t>(comment.begin(), comment.end())});
    }
    return segments;
}

TImageMetadata MetadataOfStream(const uint8_t* data, size_t size)
{
    TImageMetadata metadata;
    size_t count = 0;
    // The first call has no array and only gets the count, which sizes the vector for the second.
    jls_list_segments(data, size, nullptr, 0, &count);
    std::vector<jls_segment> segments(count);
    jls_list_segments(data, size, segments.data(), segments.size(), &count);
    segments.resize(std::min(count, segments.size()));
    std::map<int, std::vector<uint8_t>> iccChunks;
    for (const auto& segment : segments) {
        // The 12 bytes reach to the end of the Y density, the last field read here.
        if (segment.marker == APP0 && StartsWith(segment, JFIF_ID, sizeof JFIF_ID) && segment.size >= 12) {
            const uint8_t unit = segment.data[7];
            const uint32_t x = BigEndian16(segment.data + 8), y = BigEndian16(segment.data + 10);
            metadata.ResolutionPerMetre = unit == JFIF_DPI || unit == JFIF_DPCM;
            // Back to per metre: 118 per centimetre gives 11800 and 300 per inch gives 11811,
            // while an aspect ratio passes unchanged.
            const auto perMetre = [unit](uint32_t density) {
                return unit == JFIF_DPCM ? density * 100
                       : unit == JFIF_DPI ? static_cast<uint32_t>(std::lround(density / METRES_PER_INCH))
                                          : density;
            };
            metadata.ResolutionX = perMetre(x);
            metadata.ResolutionY = perMetre(y);
        } else if (segment.marker == APP2 && StartsWith(segment, ICC_ID, sizeof ICC_ID) &&
                   segment.size > sizeof ICC_ID + 2) {
            const uint8_t* chunk = segment.data + sizeof ICC_ID;
            // The map sorts by sequence number, and a repeated number replaces the earlier chunk.
            // The count byte, chunk[1], is skipped.
            iccChunks[chunk[0]].assign(chunk + 2, segment.data + segment.size);
        } else if (segment.marker == COM) {
            const std::string comment(reinterpret_cast<const char*>(segment.data), segment.size);
            const size_t colon = comment.find(": ");
            // "Title: Sunset" splits at offset 5 into keyword and text; a comment that fails the
            // test is kept whole under "Comment". Taking unsigned char lets bytes from 0x80 up
            // pass, which a signed char would make negative.
            const bool keyed = colon != std::string::npos && colon >= 1 && colon <= 79 &&
                               std::none_of(comment.begin(), comment.begin() + static_cast<std::ptrdiff_t>(colon),
                                            [](unsigned char c) { return c < 0x20; });
            if (keyed)
                metadata.Text.push_back({comment.substr(0, colon), comment.substr(colon + 2)});
            else
                metadata.Text.push_back({"Comment", comment});
        }
    }
    // Chunks in sequence order, whatever order they came in.
    for (const auto& [sequence, chunk] : iccChunks)
        metadata.IccProfile.insert(metadata.IccProfile.end(), chunk.begin(), chunk.end());
    return metadata;
}

std::vector<uint8_t> StreamWithSegments(const std::vector<uint8_t>& stream, const std::vector<TStreamSegment>& segments)
{
    std::vector<jls_segment> list;
    // The entries point into the caller's segments without copying, so those must stay unchanged
    // until the insertion is done.
    for (const auto& segment : segments)
        list.push_back({segment.Marker, segment.Data.data(), segment.Data.size()});
    size_t size = 0;
    // Without an output buffer this call only gets the size for the allocation; the next one
    // writes the stream.
    jls_insert_segments(stream.data(), stream.size(), list.data(), list.size(), nullptr, 0, &size);
    std::vector<uint8_t> out(size);
    if (jls_insert_segments(stream.data(), stream.size(), list.data(), list.size(), out.data(), out.size(), &size) !=
        JLS_OK)
        throw EDataError("cannot add the metadata segments to the stream");
    return out;
}

std::string DescribeResolution(const TImageMetadata& metadata)
{
    if (metadata.ResolutionX == 0 || metadata.ResolutionY == 0)
        return "";
    if (!metadata.ResolutionPerMetre)
        return "aspect ratio " + std::to_string(metadata.ResolutionX) + ":" + std::to_string(metadata.ResolutionY);
    // Room enough: with the largest 32-bit values the text takes 71 characters.
    char text[96];
    std::snprintf(text, sizeof text, "%.0f x %.0f dots per inch (%u x %u per metre)",
                  metadata.ResolutionX * METRES_PER_INCH, metadata.ResolutionY * METRES_PER_INCH, metadata.ResolutionX,
                  metadata.ResolutionY);
    return text;
}
