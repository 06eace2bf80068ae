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
    bool Execute() override;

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

private:
    bool run();
    void decode_row(int32_t scan);
    template <bool Wide, class Coder>
    void decode_row_with(Coder& coder, int32_t scan);
    // Reads what lies between two scans up to and including the next scan header.
    bool read_later_scan_header(int32_t scan, int32_t& headerBytes);
    // Passes over an application or comment segment; returns its length.
    int32_t skip_segment();
    void release_tables();

    TABLE_ARRAY FTables = {};
    std::vector<std::vector<uint16_t>> FTableStore;
    std::vector<uint8_t> FRowBytes;
};
