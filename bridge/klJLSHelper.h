#pragma once
// Connects bitmaps and .jls files with the codec. Every routine creates and frees the streams
// and the codec object it needs; codec and stream errors pass through to the caller.
#include <memory>
#include <string>

#include "codec/klJLSGlobal.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"

// Decodes the JPEG-LS stream in input into a sample buffer in output. On success fills
// record (when given) with the image's parameters. On a refusal returns false, leaves record
// alone and puts the decoder's reason (its last log line) into failureReason when given.
bool DecodeJLSStream(TStream& input, TStream& output, TklJlsParameters* record,
                     std::string* failureReason = nullptr);

// Encodes the sample buffer in input into a JPEG-LS stream in output with record's parameters.
bool EncodeJLSStream(TStream& input, TStream& output, const TklJlsParameters& record);

// pf8bit 1, pf16bit 2, pf24bit 3, pf32bit 4, any other format -1.
int32_t PixelFormatToComponents(TPixelFormat format);

// Builds a bitmap from the sample buffer held in stream, read from its first byte: grey
// images of 1 to 16 bits become pf8bit with the grey palette, colour images pf24bit, both
// scaled to 8 bits per sample; plane-by-plane colour buffers are interleaved. Any other
// image gives an empty bitmap. A buffer shorter than the image raises ECodecError.
std::unique_ptr<TBitmap> SamplesToBitmap(const TMemoryStream& stream, const TklJlsParameters& record);

// Appends the samples of a pf8bit (grey levels) or pf24bit bitmap to stream, in planes for a
// colour picture when interleavedMode is 0, and rewinds stream to position 0. Other pixel
// formats give no samples.
void BitmapToSamples(const TBitmap& bitmap, TStream& stream, int32_t interleavedMode);

// Clears record, then decodes the file. Returns the picture, or nothing when the decoder
// refuses the file (its reason then goes to failureReason when given).
std::unique_ptr<TBitmap> LoadBitmapFromJLS(const std::string& fileName, TklJlsParameters& record,
                                           std::string* failureReason = nullptr);

// Sets record's Width, Height and Components from bitmap and writes it as a .jls file with
// record's other fields. Returns true when the file was written.
bool SaveBitmapToJLS(const std::string& fileName, const TBitmap& bitmap, TklJlsParameters& record);
