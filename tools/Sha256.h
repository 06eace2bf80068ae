#pragma once
// SHA-256 of byte strings, for the manifests and resume checks of whole archives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class TSha256 {
public:
    TSha256();
    void Update(const void* data, size_t size);
    // Lower-case hexadecimal; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> FState;
    std::array<uint8_t, 64> FBuffer{};
    size_t FBuffered = 0;
    uint64_t FLength = 0;
};

std::string Sha256Hex(const void* data, size_t size);
