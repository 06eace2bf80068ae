#pragma once
// Turns a JPEG-LS stream into a raw sample buffer.
#include "klJLSBaseCodec.h"

class TklJLSDecoder : public TklJLSBaseCodec {
public:
    TklJLSDecoder() = default;
    ~TklJLSDecoder() override;

    // Decodes the stream read from InputStream into OutputStream and moves OutputStream back
    // to position 0. Returns false, with the reason as the last log line, when the stream is
    // refused; malformed marker segments raise ECodecError.
    //
    // The output holds the samples as the encoder reads them: rows of Width * Components
    // samples with a pixel's components together (line and sample interleaved), or one plane
    // after the other (plane by plane). When the components are subsampled (Subsampled()),
    // whatever the interleave mode, it holds one plane per component in frame order, each of
    // ComponentWidth(i) x ComponentHeight(i) samples.
    bool Execute() override;

    // Each component's size and sampling factors: ComponentWidth, ComponentHeight, SamplingX,
    // SamplingY and Subsampled (klJLSBaseCodec.h), valid once the frame header was read.

    int32_t initialize();
    void initbuffers(int32_t comp);
    void swaplines();
    void closebuffers();
    void write_one_line(const Pixel* line, int32_t cols, TStream* outfile);

    int32_t shift = 0;
    int32_t got_lse = 0;
    int32_t got_table = 0;
    int32_t got_restart = 0;
    // The stream's MAXVAL (the MAXVAL property reads 0 after a run).
    int32_t maxval = 0;

protected:
    int32_t default_threads() const override { return available_processors(); }

private:
    bool run();
    // Reads a segment that may stand before a scan header (restart interval, preset
    // parameters, mapping table, application data, comment); false for any other marker.
    // Returns 1 when read, 0 for another marker, -1 when refused (logged).
    int32_t read_table_segment(int32_t marker, int32_t& headerBytes, bool betweenScans);
    // Checks scan s's header against the frame and prepares its coding values and tables;
    // false, with the reason logged, when the scan cannot be decoded.
    bool prepare_scan(int32_t s);
    bool check_scan_components(int32_t s);
    void start_interval();
    void decode_row(int32_t scan);
    template <bool Wide, bool PowerOfTwo, class Coder>
    void decode_row_with(Coder& coder, int32_t scan);
    template <bool Wide, bool PowerOfTwo, class Coder>
    void decode_group_with(Coder& coder);
    // Logs bytes found where a marker was due; returns false.
    bool refuse_extra_bytes(int32_t extra);
    // Reads what lies between two scans up to and including the next scan header.
    bool read_later_scan_header(int32_t scan, int32_t& headerBytes);
    // Passes over an application or comment segment; returns its length.
    int32_t skip_segment();
    void release_tables();
    // The bytes of cols samples of component `component` (-1: a pixel-interleaved row of all
    // components) in FRowBytes, mapped through the scan's tables; returns their count.
    int64_t output_bytes(const Pixel* line, int32_t cols, int32_t component);
    bool check_mapping_tables(int32_t s);

    TABLE_ARRAY FTables = {};
    uint32_t FTableWidth[MAX_COMPONENTS] = {};
    uint32_t FTableEntries[MAX_COMPONENTS] = {};
    // Each component's mapping table for the current scan, or null.
    const uint32_t* FMapping[MAX_COMPONENTS] = {};
    uint32_t FMappingEntries[MAX_COMPONENTS] = {};
    int32_t FMappingTable[MAX_COMPONENTS] = {};
    bool FMapped = false;
    // Bytes of one output sample: 1 or 2, or a mapping table's entry width.
    int32_t FSampleBytes = 1;
    int32_t FScan = 0;
    std::vector<uint8_t> FRowBytes;

    // Preset parameters as the segments give them: 0 selects the default.
    int32_t FPresetMaxval = 0;
    int32_t FPresetT1 = 0, FPresetT2 = 0, FPresetT3 = 0, FPresetRESET = 0;
    bool FPowerOfTwo = true;

    // The planes after the first, kept until the first is written.
    std::vector<std::vector<uint8_t>> FPlanes;
};
