// A program with names of its own that the codec also uses inside the library: linked against
// the static library, each side must keep its own. Exits 0 when an image round-trips and the
// program's own values are untouched.
#include <jls/jls.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Plain C names: a run-length table, markers, a pixel type.
int J[32] = {7, 7, 7};
int SOI = 0xD8;
int EOI = 0xD9;
struct Pixel {
    unsigned char r, g, b;
};
Pixel Pixels[2] = {{1, 2, 3}, {4, 5, 6}};

// A class of the same name as one inside the library, with functions of the same signatures.
class TStream {
public:
    virtual ~TStream();
    virtual long long Size();
};
TStream::~TStream() = default;
long long TStream::Size() { return -42; }

int main()
{
    const int width = 97, height = 61;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i % 97) * 2 + (i / 97) % 5);
    jls_params params{};
    params.width = width;
    params.height = height;
    params.components = 1;
    const jls_format format{1, JLS_LAYOUT_INTERLEAVED, 0};
    std::vector<unsigned char> stream(jls_encode_bound(&params));
    size_t written = 0;
    if (jls_encode(&params, pixels.data(), pixels.size(), &format, stream.data(), stream.size(), &written) != JLS_OK)
        return 1;
    std::vector<unsigned char> decoded(pixels.size());
    const jls_status status = jls_decode(stream.data(), written, &format, decoded.data(), decoded.size(), nullptr);
    if (status != JLS_OK) {
        std::printf("decode: %s\n", jls_strerror(status));
        return 2;
    }
    if (decoded != pixels)
        return 3;
    TStream own;
    if (J[0] != 7 || J[3] != 0 || SOI != 0xD8 || EOI != 0xD9 || Pixels[1].g != 5 || own.Size() != -42)
        return 4;
    std::printf("round trip with clashing names: ok\n");
    return 0;
}
