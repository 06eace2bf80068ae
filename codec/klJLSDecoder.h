#pragma once
// Turns a JPEG-LS stream into a raw sample buffer: reads the stream's start with the marker
// module (read_stream_start), checks it against what it decodes, decodes each scan row by row
// (or its restart intervals and scans side by side, planned over the input in memory), and
// reads what follows each scan up to EOI.
#include <memory>

#include "klJLSBaseCodec.h"

namespace jls_internal {

class TklJLSDecoder : public TklJLSBaseCodec {
public:
    TklJLSDecoder() = default;
    ~TklJLSDecoder() override;

    // Decodes the stream read from InputStream into OutputStream and moves OutputStream back
    // to position 0. Returns false when the stream is refused, with the reason logged and
    // recorded as the run's Fault(); malformed marker segments raise ECodecError, recorded
    // there too.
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

    // The colour transform the stream's samples were coded through, now undone (0: none).
    int32_t ColorTransform() const { return FColorTransform; }

protected:
    int32_t default_threads() const override { return available_processors(); }

private:
    // How the rows of one scan are decoded: the scan, its coder, and whether its samples go
    // through mapping tables.
    struct TRowCoding {
        int32_t scan = 0;
        bool lossy = false;
        bool mapped = false;
    };
    // A scan planned for decoding on several threads: its coding values and tables, where its
    // restart intervals start in the input, where its rows go in the output.
    struct TScanPlan {
        TRowCoding how;
        TImageInfo info;
        std::vector<int32_t> qdiv, qmul;
        std::vector<uint8_t> regions;
        std::vector<int64_t> starts;
        // Where the marker before each interval starts (fill bytes included); the first's is its start.
        std::vector<int64_t> markers;
        int64_t dataEnd = 0;
        int32_t rows = 0;
        int32_t interval = 0;
        int64_t outputOffset = 0;
        int64_t rowBytes = 0;
    };
    // What decoding one restart interval on its own gave: whether it ran to its end without
    // running out of data, and where the bit reader stood after it.
    struct TIntervalResult {
        bool ok = false;
        int64_t end = 0;
    };
    enum class TParallel { NotTried, Done, Refused };

    bool run();
    // One decode of the whole stream; false only when a decode on several threads found the
    // stream other than it expects (the caller then decodes it on one thread).
    bool run_once(int32_t threads, bool& decoded);
    // Decodes every scan and restart interval side by side, when there are several. Refused
    // when anything differs from a well-formed stream: the one-thread decode then decides.
    TParallel decode_in_parallel(int32_t threads, int32_t& headerBytes);
    std::unique_ptr<TScanPlan> plan_scan(int32_t s, const uint8_t* bytes, int64_t size);
    void decode_interval(TklJLSLane& lane, const TScanPlan& plan, int32_t interval, const uint8_t* bytes,
                         int64_t size, uint8_t* out, TIntervalResult& result);
    // Where the next byte of the input is read, counting from the stream's start.
    int64_t input_position() const;
    TRowCoding row_coding() const { return {FScan, lossy, FMapped}; }
    // Reads a segment between scans or after the last (restart interval, preset parameters
    // that keep MAXVAL, mapping table, application data, comment, DNL). Returns 1 when read, 0
    // for another marker, -1 when refused.
    int32_t read_later_segment(int32_t marker, int32_t& headerBytes);
    // Checks scan s's header against the frame and prepares its coding values and tables;
    // false, with the reason logged, when the scan cannot be decoded.
    bool prepare_scan(int32_t s);
    bool check_scan_components(int32_t s);
    void start_interval();
    // One row of the scan into `out`, or onto the output stream when `out` is null.
    void decode_row(TklJLSLane& lane, const TRowCoding& how, uint8_t* out);
    // Line-interleaved subsampled components: a group of Vi lines of each component i in turn.
    void decode_group(const TRowCoding& how);
    // Logs bytes found where a marker was due; returns false.
    bool refuse_extra_bytes(int32_t extra);
    // Reads what lies between two scans up to and including the next scan header.
    bool read_later_scan_header(int32_t scan, int32_t& headerBytes);
    // The number of lines the DNL segment after the first scan gives, read ahead from the
    // start of its coded data; 0 when there is none.
    int32_t lines_from_dnl();
    // Undoes the stream's colour transform over the whole sample buffer, from outputStart.
    bool undo_color_transform(int64_t outputStart);
    void release_tables();
    // The bytes of cols samples of component `component` (-1: a pixel-interleaved row of all
    // components) at `out`, mapped through the scan's tables when `mapped`; returns their count.
    int64_t output_bytes(const Pixel* line, int32_t cols, int32_t component, bool mapped, uint8_t* out) const;
    // The same to `out`, or onto the output stream when `out` is null.
    void emit_line(const Pixel* line, int32_t cols, int32_t component, bool mapped, uint8_t* out);
    bool check_mapping_tables(int32_t s);

    TklJLSMappingTables FTables;
    // Each component's mapping table for the current scan, or null.
    const uint32_t* FMapping[MAX_COMPONENTS] = {};
    uint32_t FMappingEntries[MAX_COMPONENTS] = {};
    int32_t FMappingTable[MAX_COMPONENTS] = {};
    bool FMapped = false;
    // Bytes of one output sample: 1 or 2, or a mapping table's entry width.
    int32_t FSampleBytes = 1;
    int32_t FScan = 0;
    std::vector<uint8_t> FRowBytes;

    // What the segments before the scan headers gave: preset parameters (0 selects the
    // default), oversize dimensions, restart interval.
    TklJLSPresets FPresets;
    // The colour transform announced before the first scan (0: none).
    int32_t FColorTransform = 0;

    // The planes after the first, kept until the first is written.
    std::vector<std::vector<uint8_t>> FPlanes;
};

}  // namespace jls_internal
