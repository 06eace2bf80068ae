#pragma once
// Image files as the codec's users see them: PNM (P5/P6 and PAM P7 GRAYSCALE/RGB read and
// write; plain P2/P3 read) and PNG (1 to 16 bits, sBIT both ways). The one reader of each format
// for the tool, the viewer and the tests. Samples in memory are pixel-interleaved, one byte
// each when MAXVAL is at most 255, otherwise one uint16_t each in host byte order.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class TStream;

// Every refusal of a file: Reason() is the whole message without the file name, FileName()
// the file at fault when the reader was given one.
class EImageFileError : public std::runtime_error {
public:
    enum class TKind { Malformed, Unsupported, OverPixelLimit, System };
    EImageFileError(TKind kind, const std::string& reason, std::string fileName = {})
        : std::runtime_error(fileName.empty() ? reason : fileName + ": " + reason), FKind(kind), FReason(reason),
          FFileName(std::move(fileName))
    {
    }
    TKind Kind() const { return FKind; }
    const std::string& Reason() const { return FReason; }
    const std::string& FileName() const { return FFileName; }

private:
    TKind FKind;
    std::string FReason;
    std::string FFileName;
};

// Text attached to an image: PNG tEXt chunks, PNM header comments.
struct TImageText {
    std::string Keyword;
    std::string Text;
};

// What a file says about its picture beyond the samples.
struct TImageMetadata {
    // Text of tEXt, zTXt and iTXt chunks, or of PNM comments of the form "# KEYWORD: TEXT".
    std::vector<TImageText> Text{};
    // An ICC profile (PNG iCCP), uncompressed; empty when none.
    std::vector<uint8_t> IccProfile{};
    // Pixels per unit across and down (PNG pHYs); 0 when not given.
    uint32_t ResolutionX = 0;
    uint32_t ResolutionY = 0;
    // Of ResolutionX and Y: pixels per metre, or only their ratio.
    bool ResolutionPerMetre = false;
    // The PNG chunks read that none of the above holds (gAMA, tIME, ...), by name.
    std::vector<std::string> NotKept{};
};

struct TRawImage {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Components = 0;
    int32_t MAXVAL = 0;
    std::vector<uint8_t> Samples;
    // When a PNG's sBIT narrowed the samples: the depth they were stored at, and whether the
    // low bits were zeros rather than copies of the high ones. 0 otherwise.
    int32_t StoredBits = 0;
    bool ZeroExtended = false;
    // What the reader noticed but did not refuse, one sentence each.
    std::vector<std::string> Warnings{};
    TImageMetadata Metadata{};

    int BytesPerSample() const { return MAXVAL > 255 ? 2 : 1; }
    size_t SampleCount() const
    {
        return static_cast<size_t>(Width) * static_cast<size_t>(Height) * static_cast<size_t>(Components);
    }
    uint16_t Sample(size_t index) const
    {
        if (BytesPerSample() == 1)
            return Samples[index];
        uint16_t value;
        __builtin_memcpy(&value, Samples.data() + 2 * index, 2);
        return value;
    }
};

// Samples to write without copying them first: pixel-interleaved as in TRawImage, or, when
// Planar, one whole plane per component in turn (as plane-by-plane coding leaves them).
struct TImageView {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Components = 0;
    int32_t MAXVAL = 0;
    const uint8_t* Samples = nullptr;
    bool Planar = false;
    // PNG: samples of a MAXVAL that is not 2^b - 1 scaled to the full range of 8 or 16 bits;
    // otherwise such an image is refused, since PNG cannot keep its MAXVAL.
    bool ScaleToFullRange = false;
    // PNG keeps all of it; PNM only the text.
    TImageMetadata Metadata{};

    TImageView() = default;
    TImageView(const TRawImage& image)
        : Width(image.Width), Height(image.Height), Components(image.Components), MAXVAL(image.MAXVAL),
          Samples(image.Samples.data()), Metadata(image.Metadata)
    {
    }
};

// Past this many pixels a file is refused before its samples are allocated.
constexpr uint64_t DEFAULT_MAX_PIXELS = uint64_t(1) << 30;

struct TReadOptions {
    uint64_t MaxPixels = DEFAULT_MAX_PIXELS;
    // Refused otherwise.
    bool DropAlpha = false;
    // A PNG's samples as stored, whatever its sBIT says.
    bool FullDepth = false;
};

enum class TImageFormat { Pnm, Png, Pam };

// The format a file name's extension asks for (.pgm, .ppm, .pnm, .png, .pam, in any case);
// "-" is PNM. Empty for any other name.
std::optional<TImageFormat> ImageFormatFromName(const std::string& fileName);

// Whether the readers take a file of this name: the names ImageFormatFromName knows, and
// .pbm.
bool IsInputImageName(const std::string& fileName);

// In memory; refusals carry no file name.
TRawImage ReadPnm(const uint8_t* data, size_t size, const TReadOptions& options = {});
TRawImage ReadPng(const uint8_t* data, size_t size, const TReadOptions& options = {});
inline TRawImage ReadPnm(const std::vector<uint8_t>& bytes, const TReadOptions& options = {})
{
    return ReadPnm(bytes.data(), bytes.size(), options);
}
inline TRawImage ReadPng(const std::vector<uint8_t>& bytes, const TReadOptions& options = {})
{
    return ReadPng(bytes.data(), bytes.size(), options);
}
// PNG when the bytes carry its signature, otherwise PNM.
TRawImage ReadImage(const uint8_t* data, size_t size, const TReadOptions& options = {});

// From a file ("-": standard input), by its contents rather than its name. A binary PNM's
// raster is read straight into the samples after its size is checked against the file's.
// Refusals name the file.
TRawImage ReadImageFile(const std::string& fileName, const TReadOptions& options = {});

// The text of an image file's header (PNG tEXt chunks before the image data, PNM comments of
// the form "# KEYWORD: TEXT"), read from its first bytes without reading its samples.
std::vector<TImageText> ReadImageText(const uint8_t* data, size_t size);

// PNM: P5 for one component, P6 for three, wide samples most significant byte first; PAM:
// the same samples under a P7 header. Text goes into header comments.
// PNG: grey or RGB of 8 or 16 bits; below that, samples scaled by bit replication and an sBIT
// chunk of the bits MAXVAL needs, which ReadPng undoes. A MAXVAL that is not 2^b - 1 is
// refused (Unsupported) unless the view asks for it to be scaled. Text goes into tEXt chunks.
// Raise EImageFileError for other component counts; stream errors pass through.
void WritePnm(const TImageView& image, TStream& output);
void WritePam(const TImageView& image, TStream& output);
void WritePng(const TImageView& image, TStream& output);
void WriteImage(const TImageView& image, TImageFormat format, TStream& output);
std::vector<uint8_t> WritePnm(const TImageView& image);
std::vector<uint8_t> WritePam(const TImageView& image);
std::vector<uint8_t> WritePng(const TImageView& image);

// A value of `bits` bits as a file of storedBits stores it: its bits repeated, or followed by
// zeros.
uint16_t StoredSample(uint32_t value, int bits, int storedBits, bool zeroExtended);

// Whether PNG keeps this MAXVAL as it is: 2^b - 1.
bool PngKeepsMaxval(int32_t maxval);
