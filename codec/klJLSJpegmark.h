#pragma once
// Markers and marker segments: writes them straight to a stream, reads them through the bit
// reader's buffer so that header bytes and coded data come from one read position.
#include "klJLSBitIO.h"
#include "klJLSGlobal.h"

constexpr int32_t SOI = 0xFFD8;
constexpr int32_t EOI = 0xFFD9;
constexpr int32_t RST0 = 0xFFD0;
constexpr int32_t SOS = 0xFFDA;
constexpr int32_t DRI = 0xFFDD;
constexpr int32_t SOF_LS = 0xFFF7;
constexpr int32_t LSE = 0xFFF8;

void check_field_range(int32_t value, const char* label, int32_t lo, int32_t hi);

class TklJLSJpegMark {
public:
    // Marker segments need only the bit I/O; the image record is still accepted from callers that pass it.
    explicit TklJLSJpegMark(TklJLSBitIO* ABitIO, PImageInfo /*unused*/ = nullptr) : FBitIO(ABitIO) {}

    int32_t write_n_bytes(TStream* outstrm, int32_t value, int32_t n);
    int32_t write_2_bytes(TStream* outstrm, int32_t value) { return write_n_bytes(outstrm, value, 2); }
    int32_t write_marker(TStream* outstrm, int32_t marker) { return write_n_bytes(outstrm, marker, 2); }
    int32_t write_jpegls_frame(TStream* outstrm, const Tjpeg_ls_header* jp);
    int32_t write_jpegls_scan(TStream* outstrm, const Tjpeg_ls_header* jp);
    int32_t write_jpegls_extmarker(TStream* outstrm, const Tjpeg_ls_header* jp, int32_t IDtype);
    int32_t write_jpegls_restartmarker(TStream* outstrm, const Tjpeg_ls_header* jp);

    int32_t seek_marker(TStream* instrm, pint mkp);
    uint32_t read_n_bytes(TStream* instrm, int32_t n);
    int32_t read_marker(TStream* instrm, pint mkp);
    int32_t read_jpegls_frame(TStream* instrm, Pjpeg_ls_header jp);
    int32_t read_jpegls_scan(TStream* instrm, Pjpeg_ls_header jp);
    int32_t read_jpegls_extmarker(TStream* instrm, Pjpeg_ls_header jp);
    int32_t read_jpegls_restartmarker(TStream* instrm, Pjpeg_ls_header jp);

private:
    // True when a byte read since `mark` lay beyond the end of the input.
    bool ran_out_since(int64_t mark) const { return FBitIO->pastend > mark; }

    TklJLSBitIO* FBitIO;
};
