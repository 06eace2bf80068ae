#pragma once
// A device-independent bitmap with just what the bridge and the viewer use: a pixel format,
// a size, scan lines from the top row down with no padding between pixels, and a palette.
#include <array>
#include <cstdint>
#include <vector>

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

struct TPaletteEntry {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
};

using TPalette = std::array<TPaletteEntry, 256>;

// Pixel layouts: pf8bit one palette index per pixel; pf15bit and pf16bit one 16-bit word per
// pixel, least significant byte first (5:5:5 and 5:6:5, red in the top bits); pf24bit blue,
// green, red; pf32bit blue, green, red and an unused byte; pf1bit and pf4bit packed from the
// top bit. pfDevice and pfCustom carry no pixels of their own here.
class TBitmap {
public:
    // A new bitmap is 0 x 0, pfDevice, with an all-black palette.
    TBitmap() = default;

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // Each of these discards the pixels: the bitmap is black afterwards.
    void SetPixelFormat(TPixelFormat value);
    void SetWidth(int32_t value);
    void SetHeight(int32_t value);

    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    static int BitsPerPixel(TPixelFormat format);
    int64_t BytesPerLine() const;
    // Row 0 is the top row. Raises std::out_of_range for a row outside the bitmap.
    uint8_t* ScanLine(int32_t row);
    const uint8_t* ScanLine(int32_t row) const;

    const TPalette& Palette() const { return FPalette; }
    void SetPalette(const TPalette& value) { FPalette = value; }

private:
    void Reallocate();

    TPixelFormat FPixelFormat = pfDevice;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    std::vector<uint8_t> FPixels;
    TPalette FPalette{};
};
