// Compiled as C++17: the C++ header serves programs that have not moved to C++20.
#include <jls/jls.hpp>

#include <algorithm>
#include <array>

#if __cplusplus >= 202002L
#error "this file must be compiled as C++17"
#endif

int jls_cxx17_round_trip();

// Encodes a 4x2 grey image from a std::array and decodes it through an object; 0 when all went
// well.
int jls_cxx17_round_trip()
{
    const std::array<std::uint16_t, 8> pixels = {0, 100, 200, 300, 400, 500, 600, 700};
    jls::params params{};
    params.width = 4;
    params.height = 2;
    params.components = 1;
    params.maxval = 1023;
    const std::vector<std::uint8_t> stream = jls::encode(params, pixels);
    jls::decoder decoder;
    decoder.set_max_pixels(8);
    std::vector<std::uint16_t> decoded(8);
    decoder.decode_into<std::uint16_t>(stream, decoded);
    if (!std::equal(decoded.begin(), decoded.end(), pixels.begin()))
        return 1;
    return jls::decode<std::uint16_t>(jls::span<const std::uint8_t>(stream.data(), stream.size())) == decoded ? 0 : 2;
}
