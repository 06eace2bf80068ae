/*
 * Prepares a JPEG-LS coding run: it stores the settings, derives the coding constants and lookup
 * tables, and sets up line buffers, lanes and headers. The setters record values and flags;
 * size_components, derive_coding_values and the table builders then turn them into FImageInfo,
 * which the coders of FLane reach by pointer. Order matters: derive_coding_values sets the alpha,
 * lutmax and quant that build_context_tables and build_quant_tables use, and the alpha or qbeta
 * that reset_lane starts the statistics from. The table builders report failure through refuse and
 * a return of 10. release_run drops the run's buffers and headers.
 */
#include "klJLSBaseCodec.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <new>

#include "../platform/Format.h"
#include "../platform/System.h"

namespace jls_internal {

// The coders all share one FBitIO and point at this object's FImageInfo, so a value changed there
// is seen by each of them at once.
TklJLSBaseCodec::TklJLSBaseCodec()
{
    FBitIO = new TklJLSBitIO();
    FJpeg = new TklJLSJpegMark(FBitIO);
    FMelcode = new TklJLSMelcode(FBitIO, &FImageInfo);
    FLossless = new TklJLSLossless(FBitIO, FMelcode, &FImageInfo);
    FLossy = new TklJLSLossy(FBitIO, FMelcode, &FImageInfo);
    FLane.bitio = FBitIO;
    FLane.info = &FImageInfo;
    FLane.melcode = FMelcode;
    FLane.lossless = FLossless;
    FLane.lossy = FLossy;
    // -1 marks a threshold as not given. The marks must be replaced before build_context_tables,
    // which compares differences with FT1, FT2 and FT3 as they stand.
    FT3 = FT2 = FT1 = -1;
    FImageInfo.RESET = DEFAULT_RESET;
}

// FBitIO goes last because the other four objects were built on it. The input and output streams
// are not owned and stay open.
TklJLSBaseCodec::~TklJLSBaseCodec()
{
    delete FLossless;
    delete FLossy;
    delete FMelcode;
    delete FJpeg;
    delete FBitIO;
}

void TklJLSBaseCodec::SetRESET(int32_t value)
{
    // 0 asks for the default, which needs no preset-parameters segment; the encoder checks the
    // value against its MAXVAL when it runs.
    if (value == 0)
        value = DEFAULT_RESET;
    // Checked after the substitution, so 0 is accepted although the lowest real value is 3.
    check_field_range(value, "RESET", 3, 65535);
    FImageInfo.RESET = value;
    if (value != DEFAULT_RESET)
        need_lse = 1;
}

void TklJLSBaseCodec::SetThreads(int32_t value)
{
    check_field_range(value, "threads", 0, 1024);
    FThreads = value;
}

int32_t TklJLSBaseCodec::run_threads() const
{
    return FThreads > 0 ? FThreads : default_threads();
}

// The lease is kept while the thread count stays the same, so repeated calls in a run get one
// pool. The returned pointer lasts until a call with another count or release_run.
TklJLSThreadPool* TklJLSBaseCodec::thread_pool(int32_t threads)
{
    if (!FLease || FLease->Pool()->Threads() != threads)
        FLease = std::make_unique<TPoolLease>(threads);
    return FLease->Pool();
}

void TklJLSBaseCodec::run_tasks(TklJLSThreadPool& pool, int32_t count,
                                const std::function<void(int32_t, int32_t)>& task)
{
    pool.Run(count, task);
    // The caller's lane is inside its whole run, timed by TRunClock.
    const std::vector<double>& lanes = pool.LaneSeconds();
    if (FThreadSeconds.size() < lanes.size())
        FThreadSeconds.resize(lanes.size());
    // Starts at 1 because lane 0 is the caller's, whose time TRunClock writes at the end; adding
    // it here would count it twice.
    for (size_t lane = 1; lane < lanes.size(); ++lane)
        FThreadSeconds[lane] += lanes[lane];
}

// Remembers how many exceptions are already in flight, so that a run started during stack
// unwinding is not taken for a failed one.
TklJLSBaseCodec::TRunClock::TRunClock(TklJLSBaseCodec& codec)
    : FCodec(codec), FStart(ThreadCpuSeconds()), FExceptions(std::uncaught_exceptions())
{
    FCodec.FThreadSeconds.assign(1, 0.0);
}

// A run that ends by an exception or with a recorded fault leaves no times at all; otherwise entry
// 0 becomes the caller's processor time over the whole run.
TklJLSBaseCodec::TRunClock::~TRunClock()
{
    if (std::uncaught_exceptions() > FExceptions || FCodec.FFault.Failed())
        FCodec.FThreadSeconds.clear();
    else
        FCodec.FThreadSeconds[0] = ThreadCpuSeconds() - FStart;
}

// 0 leaves the threshold as it was and asks for no preset-parameters segment; SetT2 and SetT3
// follow the same rule.
void TklJLSBaseCodec::SetT1(int32_t value)
{
    if (value != 0) {
        FT1 = value;
        need_lse = 1;
    }
}

void TklJLSBaseCodec::SetT2(int32_t value)
{
    if (value != 0) {
        FT2 = value;
        need_lse = 1;
    }
}

void TklJLSBaseCodec::SetT3(int32_t value)
{
    if (value != 0) {
        FT3 = value;
        need_lse = 1;
    }
}

void TklJLSBaseCodec::SetSamplingX(int32_t i, int32_t value)
{
    check_field_range(i, "component", 0, MAX_COMPONENTS - 1);
    samplingx[i] = value;
}

void TklJLSBaseCodec::SetSamplingY(int32_t i, int32_t value)
{
    check_field_range(i, "component", 0, MAX_COMPONENTS - 1);
    samplingy[i] = value;
}

// Turns sampling factors into component sizes, rounding up. With width 5 and horizontal factors 2
// and 1, component 0 gets (10 + 1) / 2 = 5 columns and component 1 gets (5 + 1) / 2 = 3. A factor
// of 0 counts as 1. color_mode must be set before the call, since FGrouped depends on it.
void TklJLSBaseCodec::size_components()
{
    const int32_t C = std::min(FImageInfo.components, MAX_COMPONENTS);
    int64_t Hmax = 1, Vmax = 1;
    FSubsampled = false;
    for (int32_t i = 0; i < C; ++i) {
        samplingx[i] = samplingx[i] == 0 ? 1 : samplingx[i];
        samplingy[i] = samplingy[i] == 0 ? 1 : samplingy[i];
        Hmax = std::max<int64_t>(Hmax, samplingx[i]);
        Vmax = std::max<int64_t>(Vmax, samplingy[i]);
        FSubsampled = FSubsampled || samplingx[i] != samplingx[0] || samplingy[i] != samplingy[0];
    }
    // Equal factors, whatever their value, code every component at the image's size.
    for (int32_t i = 0; i < C; ++i) {
        // In 64 bits: a factor of 4 on a width of up to 2^31 - 1.
        const int64_t width = (FImageInfo.width * int64_t{samplingx[i]} + Hmax - 1) / Hmax;
        const int64_t height = (FImageInfo.height * int64_t{samplingy[i]} + Vmax - 1) / Vmax;
        FComponentWidth[i] = FSubsampled ? static_cast<int32_t>(width) : FImageInfo.width;
        FComponentHeight[i] = FSubsampled ? static_cast<int32_t>(height) : FImageInfo.height;
    }
    FMaxSamplingY = FSubsampled ? static_cast<int32_t>(Vmax) : 1;
    FGrouped = FSubsampled && color_mode == 1;
}

// A grouped row covers FMaxSamplingY image lines, the last one possibly fewer: height 5 with a
// factor of 2 gives 3 rows. With color_mode 0 each component is its own scan, so s is the
// component's index.
int32_t TklJLSBaseCodec::rows_of_scan(int32_t s) const
{
    if (color_mode == 0)
        return FComponentHeight[s];
    if (FGrouped)
        return (FImageInfo.height + FMaxSamplingY - 1) / FMaxSamplingY;
    return FImageInfo.height;
}

void TklJLSBaseCodec::alloc_component_lines()
{
    FComponentLines.clear();
    if (!FGrouped)
        return;
    const int32_t C = FImageInfo.components;
    FComponentLines.resize(static_cast<size_t>(C));
    for (int32_t i = 0; i < C; ++i) {
        TComponentLines& lines = FComponentLines[static_cast<size_t>(i)];
        // The single-component layout: borders at 3, 4 and 5 + width, samples from 5.
        lines.first.assign(static_cast<size_t>(FComponentWidth[i]) + 7, 0);
        lines.second.assign(static_cast<size_t>(FComponentWidth[i]) + 7, 0);
        // The pointers start one element in, so index 5 + width, the right border, is the last
        // element of the width + 7 allocated.
        lines.previous = lines.first.data() + 1;
        lines.current = lines.second.data() + 1;
    }
}

void TklJLSBaseCodec::clear_component_lines()
{
    for (TComponentLines& lines : FComponentLines) {
        std::fill(lines.first.begin(), lines.first.end(), 0);
        std::fill(lines.second.begin(), lines.second.end(), 0);
    }
}

// Records the fault without raising it, so the caller must stop and return by itself. A later
// refusal replaces an earlier one in FFault, while the log keeps both.
void TklJLSBaseCodec::refuse(TCodecFault kind, const std::string& message)
{
    FLog.Add(message);
    FFault.kind = kind;
    FFault.message = message;
}

void TklJLSBaseCodec::SetRestartInterval(int32_t value)
{
    restart_interval = value;
    need_restart = 1;
}

// FBitIO keeps its own copy of the pointer, so the stream must be changed through this setter for
// both to read the same one.
void TklJLSBaseCodec::SetInputStream(TStream* value)
{
    FInputStream = value;
    FBitIO->FInputStream = value;
}

void TklJLSBaseCodec::SetOutputStream(TStream* value)
{
    FOutputStream = value;
    FBitIO->FOutputStream = value;
}

// Derives the constants for an alphabet of alpha values (MAXVAL + 1) from FImageInfo.NEAR, which
// must be set first. Returns whether alpha is a power of two; only then does highmask, as -alpha,
// pick out exactly the bits that lie above a valid sample.
bool TklJLSBaseCodec::derive_coding_values(int32_t alpha)
{
    const int32_t NEAR = FImageInfo.NEAR;
    lossy = NEAR != 0;
    FImageInfo.alpha = alpha;
    FImageInfo.ceil_half_alpha = (alpha + 1) / 2;
    FImageInfo.highmask = -alpha;
    const bool powerOfTwo = std::has_single_bit(static_cast<uint32_t>(alpha));
    if (alpha > 256 && alpha <= 65536) {
        FImageInfo.bpp16 = true;
        lutmax = 4501;
    } else if (alpha >= 1 && alpha <= 256) {
        FImageInfo.bpp16 = false;
        lutmax = 256;
    }
    if (lossy) {
        quant = 2 * NEAR + 1;
        FImageInfo.quant = quant;
        // The number of quantized error values, rounded up. Alpha 256 with NEAR 2 gives quant 5,
        // qbeta (256 + 4 + 4) / 5 = 52 and beta 260.
        FImageInfo.qbeta = (alpha + 2 * NEAR + quant - 1) / quant;
        FImageInfo.beta = quant * FImageInfo.qbeta;
        FImageInfo.ceil_half_qbeta = (FImageInfo.qbeta + 1) / 2;
        ceil_half_qbeta = FImageInfo.ceil_half_qbeta;
        FImageInfo.negNEAR = -NEAR;
        FImageInfo.alpha1eps = alpha - 1 + NEAR;
    }
    // The smallest number of bits that holds alpha values: 8 for 256, 9 for 257. The bound of 31
    // keeps the shift within int32_t.
    bpp = 1;
    while (bpp < 31 && (1 << bpp) < alpha)
        ++bpp;
    if (lossy) {
        FImageInfo.qbpp = 1;
        while (FImageInfo.qbpp < 31 && (1 << FImageInfo.qbpp) < FImageInfo.qbeta)
            ++FImageInfo.qbpp;
    } else {
        FImageInfo.qbpp = bpp;
    }
    // Raised only after qbpp has taken the true width: alpha 2 keeps qbpp 1 while the limit below
    // is worked out with bpp 2.
    if (bpp < 2)
        bpp = 2;
    // The longest code length less the qbpp bits of an escaped value and one more bit. Alpha 256
    // without loss gives 32 - 8 - 1 = 23; with NEAR 2, qbpp is 6 and the limit 25.
    FImageInfo.limit = bpp < 8 ? 2 * (bpp + 8) - FImageInfo.qbpp - 1 : 4 * bpp - FImageInfo.qbpp - 1;
    return powerOfTwo;
}

// Hands the defaults to the caller and also stores them, replacing thresholds set earlier through
// SetT1, SetT2 and SetT3.
void TklJLSBaseCodec::compute_default_thresholds(int32_t alpha, int32_t NEAR, int32_t& T1, int32_t& T2, int32_t& T3)
{
    default_thresholds(alpha, NEAR, T1, T2, T3);
    FT1 = T1;
    FT2 = T2;
    FT3 = T3;
}

// Maps each sample difference to one of nine regions, from FT1, FT2, FT3 and NEAR. Returns 0, or
// 10 after refuse when T3 exceeds the largest difference.
int32_t TklJLSBaseCodec::build_context_tables()
{
    const int32_t NEAR = FImageInfo.NEAR;
    // When NEAR covers the whole alphabet no difference can leave the zero region, so the
    // thresholds are ignored.
    const bool flat = lossy && FImageInfo.alpha - 1 <= NEAR;
    const int32_t zeroTop = lossy ? NEAR : 0;
    // Negative differences take odd numbers and positive ones the next even number. With
    // thresholds 3, 7 and 21 and no loss, -5 gives 3 and 5 gives 4. The tests run from the lowest
    // difference upwards and need FT1 <= FT2 <= FT3.
    auto region = [&](int32_t d) {
        if (flat)
            return 0;
        if (d <= -FT3)
            return 7;
        if (d <= -FT2)
            return 5;
        if (d <= -FT1)
            return 3;
        if (d <= -zeroTop - 1)
            return 1;
        if (d <= zeroTop)
            return 0;
        if (d < FT1)
            return 2;
        if (d < FT2)
            return 4;
        if (d < FT3)
            return 6;
        return 8;
    };
    // Wide alphabets look every difference up in one byte table over the whole alphabet: no
    // clamping on the way to the context, the part of it in use stays in the first-level
    // cache, and every threshold the alphabet allows has its regions. It is built before
    // anything can stop here, so that the wide coders never meet an unbuilt table.
    const bool wide = FImageInfo.alpha > 256;
    if (wide) {
        const int32_t alpha = FImageInfo.alpha;
        FRegions.assign(static_cast<size_t>(2 * alpha - 1), 0);
        // Stored back to front: region_of_negated points at the middle, so its index n yields the
        // region of -n, and a difference taken the other way round needs no negation.
        for (int32_t d = -(alpha - 1); d <= alpha - 1; ++d)
            FRegions[static_cast<size_t>(alpha - 1 - d)] = static_cast<uint8_t>(region(d));
        FImageInfo.region_of_negated = FRegions.data() + alpha - 1;
    }
    const int32_t m = wide ? FImageInfo.alpha : std::min(FImageInfo.alpha, lutmax);
    if (FT3 > m - 1) {
        refuse(TCodecFault::Unsupported,
               Format("ERROR : Sorry, current implementation does not support threshold T3 > %d, got %d", m - 1, FT3));
        return 10;
    }
    // The rows the narrow alphabets use, filled as far as they reach.
    const int32_t reach = std::min(FImageInfo.alpha, lutmax);
    for (int32_t d = -(reach - 1); d <= reach - 1; ++d) {
        const int32_t q = region(d);
        // The rows weight the three differences as base-9 digits, so their sum is a distinct
        // number from 0 to 728 for each triple of regions. Adding lutmax keeps the index positive
        // for negative d.
        FImageInfo.vLUT[0][d + lutmax] = 81 * q;
        FImageInfo.vLUT[1][d + lutmax] = 9 * q;
        FImageInfo.vLUT[2][d + lutmax] = q;
    }
    number_contexts(FImageInfo);
    TRegionThresholds& thresholds = FImageInfo.thresholds;
    thresholds = {zeroTop, FT1, FT2, FT3, !flat};
    const int32_t span = wide ? FImageInfo.alpha : reach;
    // Tries the comparison method on each possible difference and clears comparable at the first
    // disagreement with the region rule, so it stays set only if both give the same regions
    // throughout.
    for (int32_t d = -(span - 1); thresholds.comparable && d <= span - 1; ++d)
        thresholds.comparable = region_by_comparison(thresholds, d) == region(d);
    return 0;
}

// Fills the quantizing and restoring tables for near-lossless coding. quant must already come from
// derive_coding_values with the same NEAR. Returns 0, or 10 after refuse.
int32_t TklJLSBaseCodec::build_quant_tables(int32_t alpha, int32_t NEAR)
{
    const int32_t entries = 2 * alpha - 1;
    try {
        // A size that is not positive takes the same path as failed memory.
        if (entries <= 0)
            throw std::bad_alloc();
        FQdiv.assign(static_cast<size_t>(entries), 0);
    } catch (const std::bad_alloc&) {
        refuse(TCodecFault::Internal, "ERROR : qdiv  table");
        return 10;
    }
    try {
        FQmul.assign(static_cast<size_t>(entries), 0);
    } catch (const std::bad_alloc&) {
        refuse(TCodecFault::Internal, "ERROR : qmul  table");
        return 10;
    }
    FImageInfo.qdiv0 = FQdiv.data();
    // Points at the entry for error 0, so errors from -(alpha - 1) to alpha - 1 index the table
    // directly. The pointers must be renewed whenever the vectors are assigned.
    FImageInfo.qdiv = FImageInfo.qdiv0 + alpha - 1;
    FImageInfo.qmul0 = FQmul.data();
    FImageInfo.qmul = FImageInfo.qmul0 + alpha - 1;
    const int32_t step = 2 * NEAR + 1;
    for (int32_t e = -(alpha - 1); e <= alpha - 1; ++e) {
        // Rounds to the nearest step, alike on both sides of zero. With NEAR 2, errors 7 and -7
        // give (2 + 7) / 5 = 1 and -1; qmul restores 5 and -5, each within 2 of the original.
        FImageInfo.qdiv[e] = e >= 0 ? (NEAR + e) / step : -((NEAR - e) / step);
        FImageInfo.qmul[e] = e * quant;
    }
    return 0;
}

void TklJLSBaseCodec::reset_context_stats(TImageInfo& info, int32_t range)
{
    // The starting error sum grows with the range but is at least 2: range 256 gives 288 / 64 = 4,
    // and range 52 gives 1, raised to 2.
    const int32_t a = std::max(2, (range + 32) / 64);
    for (int32_t Q = 0; Q < CONTEXTS; ++Q) {
        info.N[Q] = 1;
        info.A[Q] = a;
        info.B[Q] = 0;
        info.C[Q] = 0;
    }
    // Every context starts alike, so every code reads the same K.
    const int32_t k = bounded_golomb_k(1, a);
    for (TCodeState& state : info.code_state) {
        state.golomb = static_cast<uint32_t>(k);
        state.c = 0;
    }
}

// Returns a lane to its starting state. The lane's info must already hold alpha, or qbeta when
// near is true, because the statistics are sized by it.
void TklJLSBaseCodec::reset_lane(TklJLSLane& lane, bool near)
{
    reset_context_stats(*lane.info, near ? lane.info->qbeta : lane.info->alpha);
    lane.melcode->init_process_run();
    lane.clear_lines();
}

// Each line holds comp interleaved samples per pixel and seven spare pixels for the borders. The
// pointers start comp elements in; pixel 0 is at index 4 + comp.
void TklJLSLane::alloc_lines(int32_t comp, int32_t width)
{
    const size_t size = static_cast<size_t>(comp) * (static_cast<size_t>(width) + 7);
    try {
        line0.assign(size, 0);
        line1.assign(size, 0);
    } catch (const std::bad_alloc&) {
        codec_error(TCodecFault::OutOfMemory, "safecalloc: Out of memory. Aborting...");
    }
    pscanline = line0.data() + comp;
    cscanline = line1.data() + comp;
}

void TklJLSLane::clear_lines()
{
    std::fill(line0.begin(), line0.end(), 0);
    std::fill(line1.begin(), line1.end(), 0);
}

// Gives the two pixels left of the line the first pixel of the line above, so prediction at the
// first column has neighbours. The previous line must be complete.
void TklJLSLane::fill_left_border(int32_t comp)
{
    for (int32_t j = 0; j < comp; ++j)
        cscanline[4 - comp + j] = cscanline[4 + j] = pscanline[4 + comp + j];
}

// Repeats the last pixel beyond the line's end, where the next line looks for its upper right
// neighbour. The last pixel must already be in place.
void TklJLSLane::fill_right_border(int32_t comp, int32_t width)
{
    for (int32_t j = 0; j < comp; ++j)
        cscanline[4 + comp + comp * width + j] = cscanline[4 + comp * width + j];
}

// The coders are tied to this lane's own bit stream and info, so lanes can work side by side
// without touching each other's state.
TklJLSOwnLane::TklJLSOwnLane()
    : ownMelcode(&ownBitIO, &ownInfo), ownLossless(&ownBitIO, &ownMelcode, &ownInfo),
      ownLossy(&ownBitIO, &ownMelcode, &ownInfo)
{
    bitio = &ownBitIO;
    info = &ownInfo;
    melcode = &ownMelcode;
    lossless = &ownLossless;
    lossy = &ownLossy;
}

void TklJLSBaseCodec::prepare_lanes(int32_t count, int32_t comp)
{
    // Lanes are added but never removed, and are held by pointer so that growth does not move
    // objects whose coders point into them.
    while (static_cast<int32_t>(FLanes.size()) < count)
        FLanes.push_back(std::make_unique<TklJLSOwnLane>());
    for (auto& own : FLanes)
        if (own->line0.size() != static_cast<size_t>(comp) * (static_cast<size_t>(FImageInfo.width) + 7))
            own->alloc_lines(comp, FImageInfo.width);
}

// Element 0 is the frame header and scan s is element s + 1, hence the size - 2 below. Headers
// from an earlier call are kept. Since addresses are handed out, FHeaders must not move its
// elements when it grows at the end.
void TklJLSBaseCodec::alloc_headers(int32_t scans)
{
    if (FHeaders.empty())
        FHeaders.emplace_back();
    head_frame = &FHeaders[0];
    while (static_cast<int32_t>(FHeaders.size()) < 1 + scans) {
        Tjpeg_ls_header& scan = FHeaders.emplace_back();
        scan.RES = DEFAULT_RESET;
        head_scan[FHeaders.size() - 2] = &scan;
    }
}

// Returns the stream's own memory if it can lend it, else a copy in FInputCopy that the next
// copying call overwrites. On the copying path size becomes the count really read, 0 on a failed
// read, and the stream's position is put back.
const uint8_t* TklJLSBaseCodec::input_bytes(int64_t from, int64_t& size)
{
    if (const uint8_t* lent = FInputStream->ReadSpan(from, size))
        return lent;
    const int64_t here = FInputStream->Position();
    FInputCopy.resize(static_cast<size_t>(size));
    FInputStream->SetPosition(from);
    size = std::max<int64_t>(0, FInputStream->Read(FInputCopy.data(), size));
    FInputStream->SetPosition(here);
    return FInputCopy.data();
}

// Ends a run's hold on its buffers, headers and thread pool. The lane objects stay for reuse;
// their emptied lines make prepare_lanes allocate again.
void TklJLSBaseCodec::release_run()
{
    FLane.line0 = {};
    FLane.line1 = {};
    FLane.pscanline = FLane.cscanline = nullptr;
    for (auto& own : FLanes) {
        own->line0 = {};
        own->line1 = {};
        own->pscanline = own->cscanline = nullptr;
    }
    FHeaders = {};
    FComponentLines.clear();
    FLease.reset();
    FInputCopy = {};
    // These pointed into FHeaders, whose elements are gone by now.
    head_frame = nullptr;
    for (auto& scan : head_scan)
        scan = nullptr;
}

}  // namespace jls_internal
