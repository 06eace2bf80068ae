#include "klJLSDecoder.h"

#include <cstdlib>

#include <new>

#include "../platform/Format.h"

namespace {

// Bytes the bit reader may hand out past the end of the input while the last row is read
// (its look-ahead, read again after it is handed back); more means the coded data ended early.
constexpr int64_t MAX_BYTES_PAST_END = 64;

bool is_app_or_comment(int32_t marker) { return (marker >= 0xFFE0 && marker <= 0xFFEF) || marker == 0xFFFE; }

}  // namespace

TklJLSDecoder::~TklJLSDecoder() { release_tables(); }

void TklJLSDecoder::release_tables()
{
    for (auto& table : FTables) {
        std::free(table);
        table = nullptr;
    }
}

int32_t TklJLSDecoder::skip_segment()
{
    const int32_t length = static_cast<int32_t>(FJpeg->read_n_bytes(FInputStream, 2));
    for (int32_t i = 2; i < length; ++i)
        if (FBitIO->mygetc() < 0)
            break;
    return length;
}

int32_t TklJLSDecoder::initialize()
{
    auto fail = [this](const std::string& message) {
        FLog.Add(message);
        return 10;
    };
    FBitIO->bufiinit();
    alloc_headers();
    for (int32_t s = 0; s < MAX_COMPONENTS; ++s) {
        head_scan[s]->RES = 64;
        head_scan[s]->TABLE = &FTables;
    }
    int32_t total = 0;
    int32_t marker = 0;
    int32_t count = FJpeg->seek_marker(FInputStream, &marker);
    if (count < 0)
        return fail("*** Premature End of File seeking SOI");
    if (marker != SOI)
        return fail(Format("Marker %04x found: first marker must be SOI (%04x) in this implementation", marker, SOI));
    total += count;
    count = FJpeg->seek_marker(FInputStream, &marker);
    if (count < 0)
        return fail("*** Premature End of File seeking SOF_LS");
    if (marker != SOF_LS)
        return fail(
            Format("Marker %04x found: second marker must be SOF_LS (%04x) in this implementation", marker, SOF_LS));
    total += count;
    total += FJpeg->read_jpegls_frame(FInputStream, head_frame);
    Tjpeg_ls_header& scan = *head_scan[0];
    scan.alp = head_frame->alp;
    got_lse = 0;
    scan.need_table = 0;
    for (;;) {
        count = FJpeg->seek_marker(FInputStream, &marker);
        if (count < 0)
            return fail("*** Premature End of File seeking SOS or LSE marker");
        total += count;
        if (marker == SOS)
            break;
        if (marker == DRI) {
            total += FJpeg->read_jpegls_restartmarker(FInputStream, &scan);
            got_restart = 1;
            restart_interval = scan.restart_interval;
        } else if (marker == LSE) {
            total += FJpeg->read_jpegls_extmarker(FInputStream, &scan);
            got_lse = 1;
        } else if (is_app_or_comment(marker)) {
            total += skip_segment();
        }
    }
    total += FJpeg->read_jpegls_scan(FInputStream, &scan);
    shift = scan.shift;
    if (shift != 0)
        return fail(Format("Got shift = %d != 0 : not implemented.", shift));
    FImageInfo.NEAR = scan.NEAR;
    color_mode = scan.color_mode;
    FImageInfo.width = head_frame->columns;
    FImageInfo.height = head_frame->rows;
    alpha0 = scan.alp;
    head_frame->alp = scan.alp;
    FImageInfo.components = head_frame->comp;
    number_of_scans = color_mode == 0 ? FImageInfo.components : 1;
    if (scan.alp < 2)
        return fail(Format("Alphabet size must be between 2 and 65536, got %d", scan.alp));
    compute_default_thresholds(scan.alp, scan.NEAR, scan.T1, scan.T2, scan.T3);
    if (scan.RES != 64)
        return fail(Format("ERROR: Version compiled for fixed RESET=%d parameter: got %d", 64, scan.RES));
    lossy = scan.NEAR != 0;
    if (scan.alp > 256) {
        FImageInfo.bpp16 = true;
        lutmax = 4501;
    } else {
        FImageInfo.bpp16 = false;
        lutmax = 256;
    }
    check_header_support(head_frame, &scan, 0, FLog);
    for (int32_t i = 0; i < FImageInfo.components; ++i) {
        samplingx[i] = head_frame->samplingx[i];
        samplingy[i] = head_frame->samplingy[i];
        if (FImageInfo.components > 1 && (samplingx[i] != 1 || samplingy[i] != 1))
            return 10;
    }
    static const char* const names[] = {"plane by plane", "line intlv", "sample intlv"};
    if (color_mode < 0 || color_mode > 2)
        return fail(Format("ERROR: Invalid color mode %d", color_mode));
    if (head_frame->rows == 0 || head_frame->columns == 0)
        return fail("Image size must be positive for this implementation.");
    if (!derive_coding_values(scan.alp))
        return fail(Format("Sorry, this version has been optimized for alphabet size = power of 2, got %d", scan.alp));
    maxval = scan.alp - 1;
    if (FEnableLog) {
        FLog.Add(Format("Image: cols=%d rows=%d alpha=%d comp=%d mode=%d (%s)", FImageInfo.width, FImageInfo.height,
                        FImageInfo.alpha, FImageInfo.components, color_mode, names[color_mode]));
        FLog.Add(Format("Parameters: Ta=%d Tb=%d Tc=%d RESET=%d limit=%d", FT1, FT2, FT3, FImageInfo.RESET,
                        FImageInfo.limit));
    }
    initbuffers(FImageInfo.components);
    return total;
}

void TklJLSDecoder::initbuffers(int32_t comp)
{
    alloc_lines(comp);
    FRowBytes.assign(static_cast<size_t>(FImageInfo.width) * comp * 3, 0);
    FBitIO->createzeroLUT();
}

void TklJLSDecoder::swaplines() { swap_lines(); }

void TklJLSDecoder::closebuffers()
{
    FLine0 = {};
    FLine1 = {};
    pscanl0 = cscanl0 = pscanline = cscanline = nullptr;
}

bool TklJLSDecoder::Execute()
{
    // An image too large for memory ends in the codec's error, not in an escaping bad_alloc.
    try {
        return run();
    } catch (const std::bad_alloc&) {
        codec_error("Out of memory for the image");
    }
}

bool TklJLSDecoder::run()
{
    TklJLSBaseCodec::Execute();
    struct Release {
        TklJLSDecoder* codec;
        ~Release()
        {
            codec->release_run();
            codec->release_tables();
        }
    } release{this};
    release_tables();
    FBitIO->bufiinit();
    int32_t headerBytes = initialize();
    if (headerBytes == 10)
        return false;

    for (int32_t s = 0; s < number_of_scans; ++s) {
        if (s == 0) {
            // The tables hold every T3 the alphabet allows; one beyond it in a wide alphabet is
            // refused rather than decoded with tables left unbuilt.
            if (build_context_tables() != 0 && FImageInfo.alpha > lutmax)
                return false;
            if (lossy)
                build_quant_tables(FImageInfo.alpha, FImageInfo.NEAR);
        } else if (!read_later_scan_header(s, headerBytes)) {
            return false;
        }
        const bool restarts = got_restart && restart_interval > 0;
        // Every scan, and every restart interval within it, starts afresh.
        auto start_interval = [this]() {
            FBitIO->bitiinit();
            reset_context_stats(lossy ? FImageInfo.qbeta : FImageInfo.alpha);
            FMelcode->init_process_run();
            clear_line_buffers();
        };
        start_interval();
        int32_t marker = 0;
        for (int32_t row = 1; row <= FImageInfo.height; ++row) {
            decode_row(s);
            swaplines();
            if (FBitIO->pastend > MAX_BYTES_PAST_END) {
                FLog.Add(Format("Compressed data ended early: scan %d stopped at row %d of %d", s + 1, row,
                                FImageInfo.height));
                FOutputStream->SetPosition(0);
                return false;
            }
            if (restarts && row % restart_interval == 0 && row < FImageInfo.height) {
                FBitIO->bitiflush();
                const int32_t high = FBitIO->mygetc();
                const int32_t low = FBitIO->mygetc();
                const int32_t found = (high & 0xFF) << 8 | (low & 0xFF);
                if (high < 0 || low < 0 || found != RST0 + marker) {
                    FLog.Add(Format("Expected restart marker %04x, found %04x", RST0 + marker, found));
                    FOutputStream->SetPosition(0);
                    return false;
                }
                marker = (marker + 1) % 8;
                start_interval();
            }
        }
        FBitIO->bitiflush();
    }

    FOutputStream->SetPosition(0);
    int32_t marker = 0;
    const int32_t count = FJpeg->seek_marker(FInputStream, &marker);
    if (count < 0) {
        FLog.Add("Did not get EOI at end of compressed image");
        return false;
    }
    if (count > 2) {
        FLog.Add(Format("*** WARNING: %d extra bytes between end of scan and next marker.", count - 2));
        FLog.Add("***          Added to marker segment count.");
        return false;
    }
    headerBytes += count;
    if (marker != EOI) {
        FLog.Add("In this implementation last marker must be EOI");
        return false;
    }
    if (got_restart)
        FLog.Add(Format("Restart markers were found with a restart interval of %i", restart_interval));
    if (FEnableLog)
        FLog.Add(Format("Marker segment bytes: %d", headerBytes));
    FMelcode->close_process_run();
    closebuffers();
    return true;
}

bool TklJLSDecoder::read_later_scan_header(int32_t s, int32_t& headerBytes)
{
    auto fail = [this](const std::string& message) {
        FLog.Add(message);
        return false;
    };
    Tjpeg_ls_header& first = *head_scan[0];
    for (;;) {
        int32_t marker = 0;
        const int32_t count = FJpeg->seek_marker(FInputStream, &marker);
        if (count < 0)
            return fail("*** Premature End of File seeking SOS marker.");
        if (count > 2) {
            FLog.Add(Format("*** WARNING: %d extra bytes between end of scan and next marker.", count - 2));
            return fail("***          Added to marker segment count.");
        }
        headerBytes += count;
        if (marker == SOS)
            break;
        if (marker == DRI) {
            headerBytes += FJpeg->read_jpegls_restartmarker(FInputStream, head_scan[s]);
            got_restart = 1;
            restart_interval = head_scan[s]->restart_interval;
        } else if (marker == LSE) {
            Tjpeg_ls_header preset = first;
            preset.T1 = preset.T2 = preset.T3 = 0;
            headerBytes += FJpeg->read_jpegls_extmarker(FInputStream, &preset);
            got_lse = 1;
            if (preset.need_table) {
                first.need_table = 1;
                first.TID = preset.TID;
                first.MAXTAB = preset.MAXTAB;
                first.Wt = preset.Wt;
                continue;
            }
            if (preset.alp != FImageInfo.alpha)
                return fail(Format("Got MAXVAL=%d after MAXVAL=%d: cannot change parameters between scans in this "
                                   "implementation.",
                                   preset.alp - 1, FImageInfo.alpha - 1));
            if (preset.RES != 64)
                return fail(Format("ERROR: Version compiled for fixed RESET=%d parameter: got %d", 64, preset.RES));
            const int32_t T1 = FT1, T2 = FT2, T3 = FT3;
            compute_default_thresholds(preset.alp, FImageInfo.NEAR, preset.T1, preset.T2, preset.T3);
            if ((FT1 != T1 || FT2 != T2 || FT3 != T3) && build_context_tables() != 0 && FImageInfo.alpha > lutmax)
                return false;
        } else if (is_app_or_comment(marker)) {
            headerBytes += skip_segment();
        } else {
            return fail(Format("Expecting SOS (%x), got %x", SOS, marker));
        }
    }
    Tjpeg_ls_header& scan = *head_scan[s];
    headerBytes += FJpeg->read_jpegls_scan(FInputStream, &scan);
    if (scan.shift != 0)
        return fail(Format("Got shift = %d != 0 : not implemented.", scan.shift));
    if (scan.NEAR != first.NEAR)
        return fail(Format("Got NEAR=%d after NEAR=%d: cannot change parameters between scans in this implementation.",
                           scan.NEAR, first.NEAR));
    if (scan.color_mode != 0 || scan.comp != 1 || scan.comp_ids[0] != s + 1)
        return fail("This implementation supports multiple scans only in PLANE INTERLEAVED mode.");
    return true;
}

void TklJLSDecoder::decode_row(int32_t scan)
{
    if (lossy)
        FImageInfo.bpp16 ? decode_row_with<true>(*FLossy, scan) : decode_row_with<false>(*FLossy, scan);
    else
        FImageInfo.bpp16 ? decode_row_with<true>(*FLossless, scan) : decode_row_with<false>(*FLossless, scan);
}

template <bool Wide, class Coder>
void TklJLSDecoder::decode_row_with(Coder& coder, int32_t scan)
{
    const int32_t C = FImageInfo.components;
    const int32_t W = FImageInfo.width;
    if (color_mode == 0) {
        fill_left_border(1);
        coder.template decode_line<Wide, 1>(pscanline + 5, cscanline + 5, W, scan, 1);
        write_one_line(cscanline + 5, W, FOutputStream);
        fill_right_border(1);
        return;
    }
    Pixel* previous = pscanline + 4 + C;
    Pixel* current = cscanline + 4 + C;
    fill_left_border(C);
    if (color_mode == 1) {
        // Each component's line is decoded in place, its samples C apart.
        for (int32_t j = 0; j < C; ++j) {
            if (C == 3)
                coder.template decode_line<Wide, 3>(previous + j, current + j, W, j, C);
            else
                coder.template decode_line<Wide, 0>(previous + j, current + j, W, j, C);
        }
    } else {
        if (C == 3)
            coder.template decode_pixel_line<Wide, 3>(previous, current, W, C);
        else
            coder.template decode_pixel_line<Wide, 0>(previous, current, W, C);
    }
    write_one_line(current, W * C, FOutputStream);
    fill_right_border(C);
}

void TklJLSDecoder::write_one_line(const Pixel* line, int32_t cols, TStream* outfile)
{
    const Tjpeg_ls_header& scan = *head_scan[0];
    uint8_t* out = FRowBytes.data();
    if (!scan.need_table) {
        if (FImageInfo.bpp16) {
            for (int32_t i = 0; i < cols; ++i) {
                out[2 * i] = static_cast<uint8_t>(line[i]);
                out[2 * i + 1] = static_cast<uint8_t>(line[i] >> 8);
            }
            outfile->Write(out, 2 * static_cast<int64_t>(cols));
        } else {
            for (int32_t i = 0; i < cols; ++i)
                out[i] = static_cast<uint8_t>(line[i]);
            outfile->Write(out, cols);
        }
        return;
    }
    if (FImageInfo.bpp16)
        codec_error("Sorry, mapping tables are only supported for 8 bpp images in this implementation.");
    const uint16_t* table = FTables[scan.TID];
    int64_t n = 0;
    for (int32_t i = 0; i < cols; ++i) {
        if (line[i] > scan.MAXTAB)
            codec_error(Format("Mapping table %d has no entry for sample %d", scan.TID, line[i]));
        const uint16_t entry = table[line[i]];
        if (scan.Wt == 1) {
            out[n++] = static_cast<uint8_t>(entry);
        } else if (scan.Wt == 2) {
            out[n++] = static_cast<uint8_t>(entry);
            out[n++] = static_cast<uint8_t>(entry >> 8);
        } else {
            out[n++] = 0;
            out[n++] = static_cast<uint8_t>(entry >> 8);
            out[n++] = static_cast<uint8_t>(entry);
        }
    }
    outfile->Write(out, n);
}
