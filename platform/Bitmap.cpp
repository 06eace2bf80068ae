/*
 * Keeps one zero-filled pixel buffer in step with the format, width and height. Each setter stores
 * its value and then reallocates, so set all three before writing through ScanLine; pointers it
 * returned earlier dangle afterwards.
 */
#include "Bitmap.h"

#include <stdexcept>
#include <string>
#include <utility>

void TBitmap::SetPixelFormat(TPixelFormat value)
{
    FPixelFormat = value;
    Reallocate();
}

void TBitmap::SetWidth(int32_t value)
{
    if (value < 0)
        throw std::invalid_argument("Bitmap width must not be negative: " + std::to_string(value));
    FWidth = value;
    Reallocate();
}

void TBitmap::SetHeight(int32_t value)
{
    if (value < 0)
        throw std::invalid_argument("Bitmap height must not be negative: " + std::to_string(value));
    FHeight = value;
    Reallocate();
}

int TBitmap::BitsPerPixel(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    case pfDevice:
    case pfCustom: break;
    }
    // With 0 bits per pixel, rows are 0 bytes long and the buffer stays empty.
    return 0;
}

int64_t TBitmap::BytesPerLine() const
{
    // Rounds up to whole bytes: 10 pixels at pf1bit give (10 + 7) / 8 = 2. The cast keeps a wide
    // row's bit count from overflowing 32 bits.
    return (static_cast<int64_t>(FWidth) * BitsPerPixel(FPixelFormat) + 7) / 8;
}

uint8_t* TBitmap::ScanLine(int32_t row)
{
    return const_cast<uint8_t*>(std::as_const(*this).ScanLine(row));
}

const uint8_t* TBitmap::ScanLine(int32_t row) const
{
    if (row < 0 || row >= FHeight)
        throw std::out_of_range("Scan line " + std::to_string(row) + " is outside the bitmap");
    return FPixels.data() + row * BytesPerLine();
}

void TBitmap::Reallocate()
{
    // Release first, so a large bitmap is never held twice.
    FPixels = std::vector<uint8_t>();
    FPixels.resize(static_cast<size_t>(BytesPerLine() * FHeight));
}
