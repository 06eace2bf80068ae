#pragma once
// What a picture's file says beyond its samples, carried in a JPEG-LS stream as JPEG files
// carry it, so that other software reads it too: the resolution in a JFIF APP0 segment, an ICC
// profile in APP2 "ICC_PROFILE" segments, text in COM segments ("KEYWORD: TEXT").
#include <cstdint>
#include <string>
#include <vector>

#include "ImageFile.h"

struct TStreamSegment {
    // APP0 to APP15: 0xE0 to 0xEF; COM: 0xFE.
    int Marker = 0;
    std::vector<uint8_t> Data;
};

// The segments that hold the metadata; what they cannot hold (a chunk of no equivalent, a
// resolution JFIF cannot give exactly) is added to notKept by name.
std::vector<TStreamSegment> MetadataSegments(const TImageMetadata& metadata, std::vector<std::string>& notKept);

// The metadata of a stream's segments before its frame header, whoever wrote them.
TImageMetadata MetadataOfStream(const uint8_t* data, size_t size);

// The stream with the segments after its SOI.
std::vector<uint8_t> StreamWithSegments(const std::vector<uint8_t>& stream, const std::vector<TStreamSegment>& segments);

// "300 x 300 dots per inch" and the like; empty without a resolution.
std::string DescribeResolution(const TImageMetadata& metadata);
