#pragma once
// Test helpers: PNM images as sample buffers, and running the encoder and decoder in memory.
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "klJLSDecoder.h"
#include "klJLSEncoder.h"

using namespace jls_internal;

// Synthetic images. Mixed: smooth areas with a little noise beside flat patches, so that
// regular and run mode alternate within lines.
enum class Pattern { Gradient, Noise, Flat, Edges, Mixed };
TestImage MakeImage(int32_t width, int32_t height, int32_t components, int32_t maxval, Pattern pattern,
                    uint32_t seed = 1);

// Through the image-file library.
TestImage ReadPnm(const std::string& path);

// The codec's sample buffer for an image: 1 or 2 bytes a sample, planes when planar.
std::vector<uint8_t> ToSampleBuffer(const TestImage& image, bool planar);
std::vector<uint16_t> FromSampleBuffer(const std::vector<uint8_t>& buffer, const TestImage& shape, bool planar);

struct EncodeSettings {
    int32_t near = 0;
    int32_t ilv = 0;
    int32_t t1 = 0, t2 = 0, t3 = 0;
    int32_t reset = 0;
    int32_t restart = 0;
    int32_t threads = 1;
    int32_t colorTransform = 0;
};

std::vector<uint8_t> Encode(const TestImage& image, const EncodeSettings& settings);

struct Decoded {
    bool ok = false;
    TestImage image;
    int32_t ilv = 0;
    int32_t near = 0;
    // Why the decoder refused the stream, as it recorded it.
    TklJLSFault fault;
    std::string reason;
};

// threads 0: the decoder's default. `bytes`, when given, receives the decoder's output as it is.
Decoded Decode(const std::vector<uint8_t>& stream, int32_t threads = 0, std::vector<uint8_t>* bytes = nullptr);
