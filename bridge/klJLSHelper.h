#pragma once
// Connects bitmaps and .jls files with the codec, through its public API. Every routine creates
// and frees the streams and the codec object it needs; codec and stream errors pass through to
// the caller.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Streams.h"

struct TklJlsCustomParameters {
    int32_t MAXVAL = 0;
    int32_t T1 = 0;
    int32_t T2 = 0;
    int32_t T3 = 0;
    int32_t RESET = 0;
};

// An image's coding parameters as the viewer edits them; 0 in MAXVAL, T1, T2, T3 or RESET
// stands for the codec's default.
struct TklJlsParameters {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerSample = 0;
    int32_t Components = 0;
    int32_t AllowedLossyError = 0;
    int32_t InterleavedMode = 0;
    TklJlsCustomParameters Custom;
};

// Decodes the JPEG-LS stream in input into a sample buffer in output: planes for a
// plane-by-plane image (each at its component's own size when subsampled), pixels otherwise.
// On success fills record (when given) with the image's parameters, Custom.MAXVAL being the
// stream's. When the decoder refuses the stream returns false, leaves record alone and puts
// the decoder's reason into failureReason when given; other failures raise ECodecError.
bool DecodeJLSStream(TStream& input, TStream& output, TklJlsParameters* record,
                     std::string* failureReason = nullptr);

// Encodes the sample buffer in input (planes when InterleavedMode is 0, pixels otherwise) into
// a JPEG-LS stream in output with record's parameters, MAXVAL 0 meaning 255. A refusal raises
// ECodecError with the encoder's reason.
bool EncodeJLSStream(TStream& input, TStream& output, const TklJlsParameters& record);

// pf8bit 1, pf16bit 2, pf24bit 3, pf32bit 4, any other format -1.
int32_t PixelFormatToComponents(TPixelFormat format);

// Builds a bitmap from the sample buffer held in stream, read from its first byte: grey
// images of 1 to 16 bits become pf8bit with the grey palette, colour images pf24bit, both
// scaled to 8 bits per sample by record's MAXVAL (by BitsPerSample when it is 0);
// plane-by-plane colour buffers are interleaved. Any other image gives an empty bitmap. A
// buffer shorter than the image raises ECodecError.
std::unique_ptr<TBitmap> SamplesToBitmap(const TMemoryStream& stream, const TklJlsParameters& record);

// Appends the samples of a pf8bit (grey levels) or pf24bit bitmap to stream, in planes for a
// colour picture when interleavedMode is 0, and rewinds stream to position 0. Other pixel
// formats give no samples.
void BitmapToSamples(const TBitmap& bitmap, TStream& stream, int32_t interleavedMode);

// Clears record, then decodes the file. Returns the picture, or nothing when the decoder
// refuses the file (its reason then goes to failureReason when given).
std::unique_ptr<TBitmap> LoadBitmapFromJLS(const std::string& fileName, TklJlsParameters& record,
                                           std::string* failureReason = nullptr);

// Sets record's Width, Height and Components from bitmap, and MAXVAL 255 (a bitmap holds 8-bit
// samples), and writes it as a .jls file with record's other fields. Returns true when the
// file was written.
bool SaveBitmapToJLS(const std::string& fileName, const TBitmap& bitmap, TklJlsParameters& record);

// A sample of an image with the given MAXVAL shown as 0..255: the full range, wider alphabets
// by their leading bits, narrower ones stretched so that MAXVAL is white.
uint8_t ScaleTo8Bits(unsigned sample, int32_t maxval);

// The thresholds the codec takes for T1, T2 and T3 (0 meaning its default) with this MAXVAL
// and NEAR: the given nonzero ones stay, the zeros become the defaults.
void ResolveThresholds(int32_t maxval, int32_t near, int32_t& T1, int32_t& T2, int32_t& T3);

// Where an opened image came from.
enum class TImageSource { Jls, Png, Pnm };

// An opened image as the viewer keeps it: the samples as the decoder wrote them (1 byte per
// sample up to MAXVAL 255, else 2 bytes least significant first; planes when InterleavedMode
// is 0) and the stream's parameters, MAXVAL included. A PNG or PNM file gives its samples
// pixel by pixel, InterleavedMode 1 for colour, NEAR 0 and the default thresholds.
struct TklJLSImage {
    TklJlsParameters Record{};
    TMemoryStream Samples;
    TImageSource Source = TImageSource::Jls;
    // A subsampled file's horizontal and vertical sampling factors per component; its samples
    // are kept at full size, each repeated as the factors say. Empty otherwise.
    std::vector<std::pair<int32_t, int32_t>> Sampling;
    // A .jls file whose coded data ends early: the samples hold what was decoded, zeros after
    // it; RowsDecoded counts the whole rows of the scan that stopped, out of its ScanRows (the
    // lines of its components together when they are subsampled).
    bool CutShort = false;
    int32_t RowsDecoded = 0;
    int32_t ScanRows = 0;
    bool Empty() const { return Record.Width <= 0 || Record.Height <= 0 || Record.Components <= 0; }
};

// Why an Open failed: a sentence for the user naming the file, and the codec's or the
// platform's own reason.
struct TLoadFailure {
    std::string Message;
    std::string Detail;
};

// Reads and decodes fileName, a .jls, PNG or PNM file (told apart by their first bytes), into
// image. Raises nothing: on failure image is untouched and
// failure says why. A subsampled .jls is kept at full size (see Sampling). A .jls cut short
// after some rows opens with CutShort set and failure saying how many rows were decoded.
bool LoadJLSImage(const std::string& fileName, TklJLSImage& image, TLoadFailure& failure);

// Writes image's samples as a .jls file at their own MAXVAL, with options' NEAR, interleave
// mode, thresholds and RESET. The target is replaced only when the whole stream is written.
// Raises ECodecError with the encoder's reason, or EStreamError, when nothing was written.
void SaveJLSImage(const std::string& fileName, const TklJLSImage& image, const TklJlsParameters& options);

// Writes image's samples at their own depth as a PNG or PNM file, the format chosen by
// fileName's extension (.png; .pnm, .pgm, .ppm). The target is replaced only when the whole
// file is written. Raises EImageFileError for another extension or a picture neither format
// holds, EStreamError when nothing was written.
void SaveImageCopy(const std::string& fileName, const TklJLSImage& image);
