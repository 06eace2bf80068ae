#pragma once
// Bit-level reader and writer with JPEG-LS bit stuffing: a 0 bit follows every 0xFF byte
// of coded data, so no marker can appear inside it.
#include <bit>
#include <cstdint>
#include <cstring>

#include "../platform/Errors.h"
#include "../platform/Streams.h"
#include "klJLSGlobal.h"

namespace jls_internal {

constexpr int32_t BIT_BUFFER_SIZE = 16380;
// Bytes of the previous chunk kept in front of the buffer, so that read-ahead can be handed
// back across a refill.
constexpr int32_t BIT_LOOKBACK = 16;

bool stream_at_end(const TStream* stream);

class TklJLSBitIO {
public:
    TklJLSBitIO(TStream* AInputStream = nullptr, TStream* AOutputStream = nullptr);

    TStream* FInputStream = nullptr;
    TStream* FOutputStream = nullptr;
    int32_t zeroLUT[256] = {};
    uint32_t reg = 0;
    int32_t fp = 0;
    int32_t truebufsize = 0;
    bool foundeof = false;
    int32_t bits = 0;
    // Not zeroed as a whole: bytes are read only after they are written, but for the look-back
    // and what the first refill moves into it (see the constructor).
    uint8_t negbuff[BIT_LOOKBACK + BIT_BUFFER_SIZE];
    // Bytes the reader has handed out that were not in the input: the zero padding of the
    // last chunk and the end values after it. Lets callers tell a premature end of the data.
    int64_t pastend = 0;

    uint8_t* buff() { return negbuff + BIT_LOOKBACK; }

    // A line reader's state while it refills byte by byte (see TBitReader), and what its last
    // refill steps took, that it may hand read-ahead back: bits, then bytes moved past in
    // bits 8 to 15, then how many of those lay beyond the end of the input. The plain bytes
    // (no stuffing, none past the end) taken since the last of those steps are those from
    // plain_from to line_next.
    struct TLineRead {
        uint64_t acc;
        int32_t avail;
        int32_t fp;
        int32_t history;
        // Where the line reader reads codes by their bit position in the buffer (see
        // TBitReader::plain_position), the position, in bits from negbuff, that they must end
        // by; 0 where it does not. (In the gap before `taken`: the TklJLSBitIO keeps its size,
        // which the web module's heap check sees.)
        uint32_t plain_limit;
        int64_t taken;
        const uint8_t* plain_from;
    };
    static constexpr int32_t READ_HISTORY = 16;
    // A read_units entry: the bits a refill step took, the bytes it moved past, and how many of
    // those lay beyond the end of the input.
    static constexpr uint32_t read_unit(uint32_t width, uint32_t bytes, uint32_t past = 0)
    {
        return width | bytes << 8 | past << 16;
    }
    TLineRead line_read = {};
    uint32_t read_units[READ_HISTORY] = {};
    // The last places from which a line reader may read a whole word: before the end of the
    // buffer, and before its next 0xFF as well.
    const uint8_t* line_last_word = nullptr;
    const uint8_t* line_last_plain_word = nullptr;
    // The buffer's first 0xFF from line_ff_from on (or its end), kept across lines while the
    // buffer holds the same bytes: a line of few bytes would otherwise search far ahead again.
    const uint8_t* line_ff_from = nullptr;
    const uint8_t* line_ff = nullptr;
    // A line reader's next byte to take: used once every few samples, so it stays here rather
    // than in a register of the line loops.
    const uint8_t* line_next = nullptr;
    // Fills line_read's register byte by byte, with the stuffing rules of the byte-wise register.
    // Cold: the line loops then keep their values in registers across the call instead of on
    // the stack for every sample.
    __attribute__((cold)) void refill_bytes();
    // Records the plain bytes taken as one step: no more than the last 8 of them, as a
    // register holds fewer bits than that.
    void record_plain_bytes()
    {
        const auto plain = static_cast<int32_t>(line_next - line_read.plain_from);
        const int32_t bytes = plain < 8 ? plain : 8;
        if (bytes == 0)
            return;
        read_units[line_read.history++ & (READ_HISTORY - 1)] =
            read_unit(static_cast<uint32_t>(8 * bytes), static_cast<uint32_t>(bytes));
        line_read.plain_from = line_next;
    }

    // Writing.
    void bitoinit()
    {
        bits = 32;
        reg = 0;
        fp = 0;
    }
    inline void putbits(int32_t x, int32_t n);
    inline void put_ones(int32_t n);
    inline void put_zeros(int32_t n);
    void myputc(uint8_t c)
    {
        if (fp >= BIT_BUFFER_SIZE)
            flushbuff();
        buff()[fp++] = c;
    }
    __attribute__((cold)) void flushbuff();
    void bitoflush();

    // Reading.
    void bufiinit()
    {
        fp = BIT_BUFFER_SIZE;
        truebufsize = 0;
        line_ff_from = nullptr;
        foundeof = false;
        pastend = 0;
    }
    KL_INLINE int32_t mygetc()
    {
        if (fp < truebufsize)
            return buff()[fp++];
        return mygetc_slow();
    }
    void myungetc(uint8_t x, TStream* /*fil*/)
    {
        --fp;
        buff()[fp] = x;
        line_ff_from = nullptr;
    }
    int32_t fillinbuff(TStream* fil);
    void bitiinit()
    {
        bits = 0;
        reg = 0;
        fillbuffer(24);
    }
    inline void fillbuffer(int32_t no);
    // Takes whole bytes into the register while there is room (at least 8 free bits).
    inline void fill_register();
    void bitiflush();
    void createzeroLUT();

    int64_t ftell(TStream* fil) const { return fil->Position(); }
    void fclose(TStream* /*fil*/) const {}

    // The end of the input, past the bytes already buffered: refills, or returns -1.
    int32_t mygetc_slow();
};

// The writer's state held in locals for the length of a line, so that it stays in registers
// while bytes are stored; written back when the view ends. It keeps up to 63 pending bits
// and moves them out four bytes at a time when none of them is 0xFF; the bytes are the
// same as when they leave one at a time.
class TBitWriter {
public:
    explicit TBitWriter(TklJLSBitIO& io)
        : FIO(io), acc(static_cast<uint64_t>(io.reg) << 32), free(32 + io.bits), fp(io.fp)
    {
    }
    KL_INLINE ~TBitWriter()
    {
        while (free <= 56)
            emit_byte();
        FIO.reg = static_cast<uint32_t>(acc >> 32);
        FIO.bits = free - 32;
        FIO.fp = fp;
    }
    TBitWriter(const TBitWriter&) = delete;
    TBitWriter& operator=(const TBitWriter&) = delete;

    // Appends the n low bits of x, 1 <= n <= 32 (so that the shift below stays under 64).
    // The coders' codes satisfy this by construction; it is not checked per sample.
    KL_INLINE void putbits(uint32_t x, int32_t n)
    {
        free -= n;
        acc |= static_cast<uint64_t>(x) << free;
        if (free <= 32)
            drain();
    }
    KL_INLINE void put_zeros(int32_t n)
    {
        while (n > 0) {
            const int32_t part = n < 32 ? n : 32;
            free -= part;
            if (free <= 32)
                drain();
            n -= part;
        }
    }
    KL_INLINE void put_ones(int32_t n)
    {
        while (n >= 24) {
            putbits(0xFFFFFF, 24);
            n -= 24;
        }
        if (n > 0)
            putbits((1u << n) - 1, n);
    }
    // `zeros` 0 bits, then the n low bits of x: one register update when they fit together.
    KL_INLINE void put_zeros_then_bits(int32_t zeros, uint32_t x, int32_t n)
    {
        if (zeros + n <= 32) {
            putbits(x, zeros + n);
        } else {
            put_zeros(zeros);
            putbits(x, n);
        }
    }

private:
    // Moves bytes out until fewer than 32 bits are pending.
    KL_INLINE void drain()
    {
        while (free <= 32) {
            const uint32_t word = static_cast<uint32_t>(acc >> 32);
            const bool hasFF = ((~word - 0x01010101u) & word & 0x80808080u) != 0;
            if (!hasFF && fp <= BIT_BUFFER_SIZE - 4) {
                store_big_endian32(FIO.buff() + fp, word);
                fp += 4;
                acc <<= 32;
                free += 32;
            } else {
                emit_byte();
            }
        }
    }
    // Inline like the rest: a call taking the writer's address would keep its state in
    // memory instead of registers.
    KL_INLINE void emit_byte()
    {
        if (fp >= BIT_BUFFER_SIZE) {
            FIO.fp = fp;
            FIO.flushbuff();
            fp = 0;
        }
        const uint8_t byte = static_cast<uint8_t>(acc >> 56);
        FIO.buff()[fp++] = byte;
        if (byte == 0xFF) {
            // The stuffed 0 bit becomes the top bit of the next byte.
            acc = (acc << 7) & 0x7FFFFFFFFFFFFFFFull;
            free += 7;
        } else {
            acc <<= 8;
            free += 8;
        }
    }

    TklJLSBitIO& FIO;
    uint64_t acc;
    int32_t free;
    // The buffer is reached through FIO: one register fewer for the line loops.
    int32_t fp;
};

// The reader's state for the length of a line, held in locals. Its register keeps up to 63
// unread bits and takes up to seven bytes at a time while no 0xFF is among them, so it refills
// far less often than the byte-wise register. The unread bits stand at the top, followed by a
// single 1 bit, the mark, and zeros: the mark's place tells how many bits are unread, so no
// count is kept beside the register. When the view ends it hands the bytes it read ahead back
// and leaves exactly the state that byte-wise reading would have left.
// Nothing takes the view's address: its slow paths pass the state through the TklJLSBitIO,
// so that the compiler keeps it in registers for the whole line.
class TBitReader {
public:
    explicit TBitReader(TklJLSBitIO& io) : FIO(io)
    {
        // The byte-wise register holds 24 - bits unread bits, zeros below them.
        const int32_t avail = 24 - io.bits;
        acc = static_cast<uint64_t>(io.reg) << 32 | 1ull << (63 - avail);
        io.line_next = io.buff() + io.fp;
        io.line_read.history = 0;
        io.line_read.plain_from = io.line_next;
        io.line_read.taken = 0;
        // The byte-wise register's bits count as plain bytes where no 0xFF stuffed them, so that
        // codes are read by position (see plain_position) from the line's first sample on.
        const uint8_t* const first = io.line_next - (avail + 7) / 8;
        if (std::memchr(first - 1, 0xFF, static_cast<size_t>(io.line_next - first + 1)) == nullptr)
            io.line_read.plain_from = first;
        set_last_word();
        make_room();
    }
    KL_INLINE ~TBitReader()
    {
        // Give back whole units read ahead; what remains lies within the unit being read. A
        // unit of plain bytes (no stuffing, none past the end) gives back its unread bytes.
        int32_t avail = unread();
        uint64_t bits = acc & ~(1ull << (63 - avail));
        FIO.record_plain_bytes();
        int32_t history = FIO.line_read.history;
        while (history > 0) {
            const uint32_t last = FIO.read_units[(history - 1) & (TklJLSBitIO::READ_HISTORY - 1)];
            const int32_t width = static_cast<int32_t>(last & 0xFF);
            const int32_t bytes = static_cast<int32_t>((last >> 8) & 0xFF);
            if (avail < width) {
                if (width == 8 * bytes && (last >> 16) == 0) {
                    FIO.line_next -= avail >> 3;
                    avail &= 7;
                }
                break;
            }
            avail -= width;
            FIO.line_next -= bytes;
            FIO.pastend -= static_cast<int32_t>(last >> 16);
            --history;
        }
        FIO.reg = static_cast<uint32_t>((bits >> 32) & ~(0xFFFFFFFFull >> avail));
        FIO.bits = 24 - avail;
        FIO.fp = static_cast<int32_t>(FIO.line_next - FIO.buff());
        FIO.fill_register();
    }
    TBitReader(const TBitReader&) = delete;
    TBitReader& operator=(const TBitReader&) = delete;

    // The next unread bits, from bit 31 down; at least 32 are unread after fillbuffer or
    // make_room, not always after try_read_code.
    uint32_t peek() const { return static_cast<uint32_t>(acc >> 32); }

    // At least 32 unread bits, for peek: the mark lies in the low half.
    KL_INLINE void make_room()
    {
        if (static_cast<uint32_t>(acc) == 0)
            refill();
    }

    // Consumes `no` bits, 0 <= no <= 32, no more than are unread (the callers' codes keep to
    // it; not checked per sample).
    KL_INLINE void fillbuffer(int32_t no)
    {
        acc <<= no;
        make_room();
    }

    // Takes what fits of the bytes ahead, with no branch on how much that is (nothing when the
    // register is full) and no refill byte by byte. Before every code, it keeps the register
    // full, so that the codes' own refill, a branch the processor cannot foresee, is rarely
    // taken.
    KL_INLINE void top_up()
    {
        const uint8_t* const next = FIO.line_next;
        if (next > FIO.line_last_plain_word) [[unlikely]]
            return;
        // The mark's place: the bits free below the unread ones, of which whole bytes are taken.
        const auto below = static_cast<uint64_t>(__builtin_ctzll(acc));
        const uint64_t taken = below & 56;
        const uint64_t word = load_big_endian64(next);
        // The bytes taken and the bit after them, which becomes the mark, in place of the old
        // mark and below.
        acc = (acc & (acc - 1)) | ((word >> (taken ^ 63)) | 1) << (below & 7);
        FIO.line_next = next + (taken >> 3);
    }

    // The common case of a limited-length Golomb code, in one step: a unary part shorter
    // than L whose 1 bit lies in the register, then k <= 16 bits, all already in the
    // register. Returns false, having read nothing, in every other case, among them a
    // register run low: it refills only then, so there is no test for it per code. Only the
    // low six bits of k count, which the shifts take for free.
    KL_INLINE bool try_read_code(int32_t k, int32_t L, int32_t& value)
    {
        int32_t zeros;
        uint64_t code;
        if (!try_take_code(k, L, zeros, code))
            return false;
        // The unary part's 1 bit and the k bits after it read as 2^k plus those bits.
        const auto bits = static_cast<uint32_t>(k);
        value = static_cast<int32_t>(static_cast<uint32_t>(zeros - 1) << (bits & 31)) +
                static_cast<int32_t>(code >> ((63 - bits) & 63));
        return true;
    }
    // As try_read_code, the value in the high half of `high` (see golomb_read_high).
    KL_INLINE bool try_read_code_high(int32_t k, int32_t L, uint64_t& high)
    {
        int32_t zeros;
        uint64_t code;
        if (!try_take_code(k, L, zeros, code))
            return false;
        high = (static_cast<uint64_t>(zeros) << 32 | (code << 1) >> 32) << (static_cast<uint32_t>(k) & 63);
        return true;
    }

    // Number of leading 0 bits before the next 1 bit (the unary part of a code), consumed
    // together with that 1 bit; counted up to 31 at a time.
    KL_INLINE int32_t read_zeros_and_one()
    {
        int32_t count = 0;
        for (;;) {
            const uint32_t top = peek();
            if (top != 0) {
                const int32_t zeros = __builtin_clz(top);
                fillbuffer(zeros + 1);
                return count + zeros;
            }
            fillbuffer(32);
            count += 32;
            // Only a damaged stream runs this long; the caller takes it as an escape.
            if (count > (1 << 20))
                count = 1 << 20;
        }
    }

    uint32_t plain_limit() const { return FIO.line_read.plain_limit; }
    // Reading codes by position (TPlainBitReader): the unread bits' position in bits from
    // negbuff, where they all come from whole bytes (no stuffing, none past the end) and a code
    // may start there before the next 0xFF and the buffer's last word; plain_limit() is then
    // where codes must end by. Otherwise 0, with a limit of 0.
    __attribute__((noinline)) uint32_t plain_position()
    {
        FIO.line_read.plain_limit = 0;
        const int32_t avail = unread();
        const uint8_t* const next = FIO.line_next;
        const uint8_t* const stop = FIO.line_ff < FIO.line_last_word ? FIO.line_ff : FIO.line_last_word;
        const int64_t pos = (next - FIO.negbuff) * 8 - avail;
        const int64_t limit = (stop - FIO.negbuff) * 8;
        if (pos < 0 || pos >= limit)
            return 0;
        // Unread bits that a refill took byte by byte (after an 0xFF, say) are taken as plain
        // bytes instead: whole bytes, or the seven bits after an 0xFF's stuffed bit, which lie
        // at their place in that byte too.
        TklJLSBitIO::TLineRead& state = FIO.line_read;
        int64_t before = avail - (next - state.plain_from) * 8;
        int32_t units = 0;
        const uint8_t* from = state.plain_from;
        while (before > 0) {
            if (units == state.history || units == TklJLSBitIO::READ_HISTORY)
                return 0;
            const uint32_t unit = FIO.read_units[(state.history - 1 - units) & (TklJLSBitIO::READ_HISTORY - 1)];
            ++units;
            if (unit == TklJLSBitIO::read_unit(8, 1)) {
                before -= 8;
                --from;
            } else if (unit == TklJLSBitIO::read_unit(15, 2) && before <= 7) {
                before = 0;
                --from;
            } else {
                return 0;
            }
        }
        state.history -= units;
        state.plain_from = from;
        FIO.line_read.plain_limit = static_cast<uint32_t>(limit);
        return static_cast<uint32_t>(pos);
    }
    // The state of reading at `pos` (from plain_position, and no further than its limit): up to
    // seven whole bytes taken, none of them the next 0xFF.
    __attribute__((noinline)) void take_plain_position(uint32_t pos)
    {
        const uint8_t* const p = FIO.negbuff + (pos >> 3);
        const auto skipped = static_cast<int32_t>(pos & 7);
        const int64_t room = FIO.line_ff - p;
        const int32_t bits = 8 * static_cast<int32_t>(room < 7 ? room : 7);
        const uint64_t taken = load_big_endian64(p) & ~(~0ull >> bits);
        acc = taken << skipped | 1ull << (63 - bits + skipped);
        FIO.line_next = p + bits / 8;
        FIO.line_read.plain_limit = 0;
    }

private:
    // Takes the code of try_read_code where it can: its unary part's length, and the register
    // from its 1 bit on.
    KL_INLINE bool try_take_code(int32_t k, int32_t L, int32_t& zeros, uint64_t& code)
    {
        // The mark keeps the register from being 0, and a code that reaches past the unread
        // bits shifts it out: the remaining register is then 0. (A mark taken as a code's 1
        // bit ends in the same place.) The two shifts stay under 64 each.
        zeros = __builtin_clzll(acc);
        if (zeros >= L)
            return false;
        code = acc << zeros;
        const uint64_t rest = code << ((static_cast<uint32_t>(k) + 1) & 63);
        if (rest == 0)
            return false;
        acc = rest;
        return true;
    }

    // Unread bits: the mark's distance from the top.
    int32_t unread() const { return 63 - __builtin_ctzll(acc); }

    // What changes once every few samples (the end of the buffered bytes, the history of
    // refill steps) stays in the TklJLSBitIO: the line loops then keep only the register
    // and the byte position at hand.
    KL_INLINE void refill()
    {
        if (!take_plain_bytes())
            refill_bytes(unread());
    }

    // Takes as many whole bytes as fit (4 to 7, as fewer than 32 bits are unread here) when
    // none of them is 0xFF and a whole word lies ahead in the buffer; returns whether it did.
    KL_INLINE bool take_plain_bytes()
    {
        const uint8_t* const next = FIO.line_next;
        if (next > FIO.line_last_word)
            return false;
        const int32_t avail = unread();
        const int32_t bytes = (63 - avail) >> 3;
        const uint64_t word = load_big_endian64(next) & (~0ull << (64 - 8 * bytes));
        if (((~word - 0x0101010101010101ull) & word & 0x8080808080808080ull) != 0)
            return false;
        // The mark moves down below the new bits.
        acc = (acc ^ 1ull << (63 - avail)) | word >> avail | 1ull << (63 - avail - 8 * bytes);
        FIO.line_next = next + bytes;
        return true;
    }

    void set_last_word()
    {
        const uint8_t* const end = FIO.buff() + FIO.truebufsize;
        const uint8_t* const next = FIO.line_next;
        if (FIO.line_ff_from == nullptr || next < FIO.line_ff_from || next > FIO.line_ff) {
            const void* const ff = next < end ? std::memchr(next, 0xFF, static_cast<size_t>(end - next)) : nullptr;
            FIO.line_ff = ff != nullptr ? static_cast<const uint8_t*>(ff) : end;
            FIO.line_ff_from = next;
        }
        FIO.line_last_word = end - 8;
        FIO.line_last_plain_word = FIO.line_ff - 8;
    }

    // Byte by byte, out of line: the state goes through the TklJLSBitIO and comes back. Not
    // marked cold: the compiler then moved the common code read, which shares its path, out
    // of the line loops.
    __attribute__((noinline)) void refill_bytes(int32_t avail)
    {
        TklJLSBitIO::TLineRead& state = FIO.line_read;
        uint8_t* const buf = FIO.buff();
        state.acc = acc ^ 1ull << (63 - avail);
        state.avail = avail;
        state.fp = static_cast<int32_t>(FIO.line_next - buf);
        FIO.refill_bytes();
        acc = state.acc | 1ull << (63 - state.avail);
        FIO.line_next = buf + state.fp;
        FIO.line_read.plain_from = FIO.line_next;
        set_last_word();
    }

    TklJLSBitIO& FIO;
    uint64_t acc;
};

inline void TklJLSBitIO::putbits(int32_t x, int32_t n)
{
    KL_ASSERT(n >= 0 && n <= 24 && x >= 0 && x < (1 << n));
    if (n == 0)
        return;
    TBitWriter writer(*this);
    writer.putbits(static_cast<uint32_t>(x), n);
}

inline void TklJLSBitIO::put_ones(int32_t n)
{
    TBitWriter writer(*this);
    writer.put_ones(n);
}

inline void TklJLSBitIO::put_zeros(int32_t n)
{
    TBitWriter writer(*this);
    writer.put_zeros(n);
}

inline void TklJLSBitIO::fillbuffer(int32_t no)
{
    KL_ASSERT(no >= 0 && no + bits <= 24);
    reg = static_cast<uint32_t>(static_cast<uint64_t>(reg) << no);
    bits += no;
    fill_register();
}

inline void TklJLSBitIO::fill_register()
{
    while (bits >= 0) {
        const uint32_t c = static_cast<uint32_t>(mygetc()) & 0xFF;
        if (c != 0xFF) {
            reg |= c << bits;
            bits -= 8;
        } else if (bits < 8) {
            // No room for an 0xFF and its successor: read it again next time.
            myungetc(static_cast<uint8_t>(c), FInputStream);
            break;
        } else {
            const uint32_t c2 = static_cast<uint32_t>(mygetc()) & 0xFF;
            if ((c2 & 0x80) == 0) {
                reg |= (0xFFu << bits) | ((c2 & 0x7F) << (bits - 7));
                bits -= 15;
            } else {
                reg |= (0xFFu << bits) | (c2 << (bits - 8));
                bits -= 16;
            }
        }
    }
}

}  // namespace jls_internal
