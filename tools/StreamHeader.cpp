/*
 * Reads the header of a JPEG-LS stream without decoding pixels. ReadJlsHeader walks the marker
 * segments from SOI to the first scan header, collecting frame, preset and restart values in a
 * TJlsHeaderInfo, and skips segments it has no use for. Presets wait in local variables until the
 * scan header supplies NEAR, as MAXVAL and the thresholds can only be settled then. Malformed
 * input ends the walk through Fail, which leaves the reason in Error and whatever was already read
 * in the other fields.
 */
#include "StreamHeader.h"

#include <algorithm>

#include "klJLSBaseCodec.h"

namespace {

constexpr uint8_t MARKER_SOI = 0xD8;
constexpr uint8_t MARKER_EOI = 0xD9;
constexpr uint8_t MARKER_SOF55 = 0xF7;
constexpr uint8_t MARKER_LSE = 0xF8;
constexpr uint8_t MARKER_SOS = 0xDA;
constexpr uint8_t MARKER_DRI = 0xDD;

// The codec's own default thresholds, so that info shows what the decoder uses.
class TDefaultThresholds : private TklJLSBaseCodec {
public:
    // Needs MAXVAL and NEAR already set in info. The codec's method is reached through private
    // inheritance, and the thresholds are parameters by value, so the preset values of the caller
    // stay untouched.
    static void Fill(TJlsHeaderInfo& info, int32_t T1, int32_t T2, int32_t T3)
    {
        TDefaultThresholds codec;
        codec.compute_default_thresholds(info.MAXVAL + 1, info.NEAR, T1, T2, T3);
        info.T1 = T1;
        info.T2 = T2;
        info.T3 = T3;
    }
};

// A cursor over the stream's bytes. Byte, Word and Skip do not check the bounds, so callers must
// first establish with Has that enough is left; this also keeps FPosition within FSize, without
// which the subtraction in Has would wrap.
class TSegmentReader {
public:
    TSegmentReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    bool Has(size_t count) const { return FSize - FPosition >= count; }
    uint32_t Byte() { return FData[FPosition++]; }
    // High byte first: 0x01 0x2C gives 300.
    uint32_t Word()
    {
        const uint32_t value = FData[FPosition] << 8 | FData[FPosition + 1];
        FPosition += 2;
        return value;
    }
    size_t Position() const { return FPosition; }
    void Skip(size_t count) { FPosition += count; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPosition = 0;
};

bool Fail(TJlsHeaderInfo* info, const std::string& reason)
{
    info->Error = reason;
    return false;
}

// marker must fit in one byte, as its upper half indexes the digits directly. 0xF7 gives "0xFFF7".
std::string Hex(uint32_t marker)
{
    const char digits[] = "0123456789ABCDEF";
    return std::string("0xFF") + digits[marker >> 4] + digits[marker & 15];
}

}  // namespace

uint64_t TJlsHeaderInfo::Samples() const
{
    uint64_t samples = 0;
    // Subsampled components count at their own size: 640 x 480 with two of 320 x 240 gives 307200
    // + 2 * 76800 = 460800. The 64-bit casts keep large products from overflowing.
    for (const auto& component : Components)
        samples += static_cast<uint64_t>(component.Width) * static_cast<uint64_t>(component.Height);
    return samples;
}

bool ReadJlsHeader(const uint8_t* data, size_t size, TJlsHeaderInfo* info)
{
    *info = TJlsHeaderInfo{};
    TSegmentReader in(data, size);
    // The short-circuit order matters: the size is tested before either byte is read, and the two
    // calls of Byte take successive bytes.
    if (!in.Has(2) || in.Byte() != 0xFF || in.Byte() != MARKER_SOI)
        return Fail(info, "not a JPEG-LS stream (no SOI marker)");
    bool frame = false;
    int32_t presetMAXVAL = 0, presetT1 = 0, presetT2 = 0, presetT3 = 0;
    for (;;) {
        if (!in.Has(2))
            return Fail(info, "the stream ends before its scan header");
        if (in.Byte() != 0xFF)
            return Fail(info, "marker expected at byte " + std::to_string(in.Position() - 1));
        uint32_t marker = in.Byte();
        // A marker may be preceded by extra 0xFF fill bytes, which are passed over.
        while (marker == 0xFF && in.Has(1))
            marker = in.Byte();
        if (marker == MARKER_EOI)
            return Fail(info, "the stream ends before its scan header");
        if (!in.Has(2))
            return Fail(info, "marker segment " + Hex(marker) + " is cut short");
        // Taken before the length is read, since the length counts its own two bytes. A segment of
        // length 11 starting at 4 thus ends at 15.
        const size_t start = in.Position();
        const uint32_t length = in.Word();
        if (length < 2)
            return Fail(info, "marker segment " + Hex(marker) + " has length " + std::to_string(length));
        // From here the whole segment is known to be present, so the branches below need only
        // compare length with what they read.
        if (!in.Has(length - 2))
            return Fail(info, "marker segment " + Hex(marker) + " is cut short: length " + std::to_string(length) +
                                  ", " + std::to_string(size - start) + " bytes left");
        const size_t end = start + length;
        if (marker == MARKER_SOF55) {
            if (frame)
                return Fail(info, "a second frame header");
            if (length < 8)
                return Fail(info, "frame header length " + std::to_string(length) + " is too short");
            info->BitsPerSample = static_cast<int32_t>(in.Byte());
            info->Height = static_cast<int32_t>(in.Word());
            info->Width = static_cast<int32_t>(in.Word());
            const uint32_t count = in.Byte();
            // The 8 are length (2), bits per sample (1), height (2), width (2) and count (1); each
            // component adds 3 bytes. Three components need 17.
            if (length != 8 + 3 * count)
                return Fail(info, "frame header length: expected " + std::to_string(8 + 3 * count) + ", found " +
                                      std::to_string(length));
            if (count == 0 || info->Width == 0 || info->Height == 0)
                return Fail(info, "frame of " + std::to_string(info->Width) + " x " + std::to_string(info->Height) +
                                      " with " + std::to_string(count) + " components");
            // The upper bound also keeps the shift that derives MAXVAL in range.
            if (info->BitsPerSample < 2 || info->BitsPerSample > 16)
                return Fail(info, "bits per sample " + std::to_string(info->BitsPerSample) + " outside 2..16");
            int32_t hMax = 1, vMax = 1;
            for (uint32_t c = 0; c < count; ++c) {
                TJlsComponentInfo component;
                component.Id = static_cast<int32_t>(in.Byte());
                const uint32_t factors = in.Byte();
                component.H = static_cast<int32_t>(factors >> 4);
                component.V = static_cast<int32_t>(factors & 15);
                in.Skip(1);
                if (component.H < 1 || component.H > 4 || component.V < 1 || component.V > 4)
                    return Fail(info, "component " + std::to_string(component.Id) + " has sampling factors " +
                                          std::to_string(component.H) + "x" + std::to_string(component.V) +
                                          " outside 1..4");
                hMax = std::max(hMax, component.H);
                vMax = std::max(vMax, component.V);
                info->Components.push_back(component);
            }
            // A second pass, because the largest factors are known only after all components are
            // read. Sizes round up: width 101 with H 1 and hMax 2 gives (101 + 1) / 2 = 51.
            for (auto& component : info->Components) {
                component.Width = static_cast<int32_t>((int64_t(info->Width) * component.H + hMax - 1) / hMax);
                component.Height = static_cast<int32_t>((int64_t(info->Height) * component.V + vMax - 1) / vMax);
            }
            frame = true;
        } else if (marker == MARKER_LSE) {
            if (length < 3)
                return Fail(info, "preset parameters segment length " + std::to_string(length) + " is too short");
            const uint32_t id = in.Byte();
            // Segments with another id are skipped whole by the common step at the end of the
            // loop.
            if (id == 1) {
                if (length != 13)
                    return Fail(info, "preset parameters length: expected 13, found " + std::to_string(length));
                presetMAXVAL = static_cast<int32_t>(in.Word());
                presetT1 = static_cast<int32_t>(in.Word());
                presetT2 = static_cast<int32_t>(in.Word());
                presetT3 = static_cast<int32_t>(in.Word());
                const int32_t reset = static_cast<int32_t>(in.Word());
                // Zero stands for the default, which is 64.
                info->RESET = reset == 0 ? 64 : reset;
            }
        } else if (marker == MARKER_DRI) {
            if (length < 4 || length > 6)
                return Fail(info, "restart interval length: expected 4, found " + std::to_string(length));
            // The interval takes the 2 to 4 bytes after the length, high byte first: 01 00 00 in a
            // segment of length 5 gives 65536.
            uint32_t interval = 0;
            for (uint32_t i = 2; i < length; ++i)
                interval = interval << 8 | in.Byte();
            info->RestartInterval = static_cast<int32_t>(interval);
        } else if (marker == MARKER_SOS) {
            if (!frame)
                return Fail(info, "scan header before the frame header");
            if (length < 6)
                return Fail(info, "scan header length " + std::to_string(length) + " is too short");
            const uint32_t count = in.Byte();
            // The 6 are length (2), count (1), NEAR, interleave mode and one last byte not read
            // here; each component adds 2 bytes, so one component needs 8.
            if (length != 6 + 2 * count)
                return Fail(info, "scan header length: expected " + std::to_string(6 + 2 * count) + ", found " +
                                      std::to_string(length));
            in.Skip(2 * count);
            info->NEAR = static_cast<int32_t>(in.Byte());
            info->InterleaveMode = static_cast<int32_t>(in.Byte());
            if (info->InterleaveMode > 2)
                return Fail(info, "interleave mode " + std::to_string(info->InterleaveMode) + " outside 0..2");
            // Without a preset, 12 bits per sample give 4095. This must precede Fill, which
            // derives the thresholds from MAXVAL and NEAR.
            info->MAXVAL = presetMAXVAL != 0 ? presetMAXVAL : (1 << info->BitsPerSample) - 1;
            TDefaultThresholds::Fill(*info, presetT1, presetT2, presetT3);
            return true;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // These are the frame headers of other JPEG processes; 0xC4, 0xC8 and 0xCC lie in the
            // same range but do not start a frame, so they are skipped instead.
            return Fail(info, "not a JPEG-LS stream (frame marker " + Hex(marker) + ")");
        }
        // Application data, comments and any other segment carry nothing the header needs.
        in.Skip(end - in.Position());
    }
}
