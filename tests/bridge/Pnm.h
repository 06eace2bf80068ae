/*
 * Loads a whole file into memory, walks its text header with one shared offset, then widens the
 * samples to 16 bits whatever their stored size. A file that won't open, a wrong signature or too
 * few sample bytes throws std::runtime_error.
 */
#pragma once
// Reads the binary PGM (P5) and PPM (P6) images of the reference vectors.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

struct TPnmImage {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    int Maxval = 0;
    std::vector<uint16_t> Samples;  // pixel after pixel, the components of a pixel together

    uint16_t At(int x, int y, int component = 0) const
    {
        // With Width 4 and Components 3, At(1, 2, 1) reads index (2 * 4 + 1) * 3 + 1 = 28.
        return Samples.at((static_cast<size_t>(y) * Width + x) * Components + component);
    }
};

inline TPnmImage ReadPnm(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        }
    };
    // Stops on the first non-digit without consuming it, so after Maxval the offset rests on the
    // byte that ends the header.
    auto number = [&] {
        skipBlanks();
        int value = 0;
        while (at < bytes.size() && std::isdigit(bytes[at]))
            value = value * 10 + (bytes[at++] - '0');
        return value;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        throw std::runtime_error(path + " is not a binary PGM or PPM file");
    TPnmImage image;
    image.Components = bytes[1] == '5' ? 1 : 3;
    at = 2;
    image.Width = number();
    image.Height = number();
    image.Maxval = number();
    // Calling skipBlanks here would also swallow leading samples whose value is that of a blank or
    // '#', such as 0x20 or 0x23.
    ++at;  // the one blank before the samples
    const size_t count = static_cast<size_t>(image.Width) * image.Height * image.Components;
    const int bytesPerSample = image.Maxval > 255 ? 2 : 1;
    if (bytes.size() < at + count * bytesPerSample)
        throw std::runtime_error(path + " is truncated");
    image.Samples.resize(count);
    // Two-byte samples are stored high byte first: 0x01 0x02 gives 258.
    for (size_t i = 0; i < count; ++i)
        image.Samples[i] = bytesPerSample == 1 ? bytes[at + i]
                                               : static_cast<uint16_t>(bytes[at + 2 * i] << 8 | bytes[at + 2 * i + 1]);
    return image;
}
