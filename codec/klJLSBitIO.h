#pragma once
// Bit-level reader and writer with JPEG-LS bit stuffing: a 0 bit follows every 0xFF byte
// of coded data, so no marker can appear inside it.
#include <cstdint>

#include "../platform/Errors.h"
#include "../platform/Streams.h"

constexpr int32_t BIT_BUFFER_SIZE = 16380;
constexpr int32_t BIT_LOOKBACK = 4;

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
    uint8_t negbuff[BIT_LOOKBACK + BIT_BUFFER_SIZE] = {};
    // Bytes the reader has handed out that were not in the input: the zero padding of the
    // last chunk and the end values after it. Lets callers tell a premature end of the data.
    int64_t pastend = 0;

    uint8_t* buff() { return negbuff + BIT_LOOKBACK; }

    // Writing.
    void bitoinit()
    {
        bits = 32;
        reg = 0;
        fp = 0;
    }
    inline void putbits(int32_t x, int32_t n);
    void put_ones(int32_t n)
    {
        while (n >= 24) {
            putbits(0xFFFFFF, 24);
            n -= 24;
        }
        if (n > 0)
            putbits((1 << n) - 1, n);
    }
    inline void put_zeros(int32_t n);
    void myputc(uint8_t c)
    {
        if (fp >= BIT_BUFFER_SIZE)
            flushbuff();
        buff()[fp++] = c;
    }
    void flushbuff();
    void bitoflush();

    // Reading.
    void bufiinit()
    {
        fp = BIT_BUFFER_SIZE;
        truebufsize = 0;
        foundeof = false;
        pastend = 0;
    }
    inline int32_t mygetc();
    void myungetc(uint8_t x, TStream* /*fil*/)
    {
        --fp;
        buff()[fp] = x;
    }
    int32_t fillinbuff(TStream* fil);
    void bitiinit()
    {
        bits = 0;
        reg = 0;
        fillbuffer(24);
    }
    inline void fillbuffer(int32_t no);
    void bitiflush();
    void createzeroLUT();

    int64_t ftell(TStream* fil) const { return fil->Position(); }
    void fclose(TStream* /*fil*/) const {}

private:
    void emit_byte()
    {
        if (fp >= BIT_BUFFER_SIZE)
            flushbuff();
        const uint8_t byte = static_cast<uint8_t>(reg >> 24);
        buff()[fp++] = byte;
        if (byte == 0xFF) {
            reg = (reg << 7) & 0x7FFFFFFFu;
            bits += 7;
        } else {
            reg <<= 8;
            bits += 8;
        }
    }
    int32_t mygetc_slow();
};

inline void TklJLSBitIO::putbits(int32_t x, int32_t n)
{
    KL_ASSERT(n >= 0 && n <= 24 && x >= 0 && x < (1 << n));
    if (n == 0)
        return;
    bits -= n;
    reg |= static_cast<uint32_t>(x) << bits;
    while (bits <= 24)
        emit_byte();
}

inline void TklJLSBitIO::put_zeros(int32_t n)
{
    bits -= n;
    // The first byte holds at most 7 pending bits followed by zeros, so none is 0xFF.
    while (bits <= 24) {
        if (fp >= BIT_BUFFER_SIZE)
            flushbuff();
        buff()[fp++] = static_cast<uint8_t>(reg >> 24);
        reg <<= 8;
        bits += 8;
    }
}

inline int32_t TklJLSBitIO::mygetc()
{
    if (fp < truebufsize)
        return buff()[fp++];
    return mygetc_slow();
}

inline void TklJLSBitIO::fillbuffer(int32_t no)
{
    KL_ASSERT(no >= 0 && no + bits <= 24);
    reg = static_cast<uint32_t>(static_cast<uint64_t>(reg) << no);
    bits += no;
    while (bits >= 0) {
        const uint32_t c = static_cast<uint32_t>(mygetc()) & 0xFF;
        if (c != 0xFF) {
            reg |= c << bits;
            bits -= 8;
        } else if (bits < 8) {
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
