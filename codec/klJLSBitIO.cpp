/*
 * Moves coded bytes between the streams and one fixed buffer: the writing side drains its register
 * into the buffer and the buffer into the output, the reading side refills the buffer a chunk at a
 * time. Both sides share buffer, position, register and bit count, and each needs its init call
 * first. Reading takes bytes ahead of the codes, so bitiflush returns whole unread bytes at the
 * end of a scan, using the look-back when they precede a refill.
 */
#include "klJLSBitIO.h"

#include <cstring>

namespace jls_internal {

bool stream_at_end(const TStream* stream) { return stream->Position() == stream->Size(); }

TklJLSBitIO::TklJLSBitIO(TStream* AInputStream, TStream* AOutputStream)
    : FInputStream(AInputStream), FOutputStream(AOutputStream)
{
    std::memset(negbuff, 0, BIT_LOOKBACK);
    // bufiinit puts fp at the buffer's end, so the first fillinbuff moves these last bytes into
    // the look-back.
    std::memset(buff() + BIT_BUFFER_SIZE - BIT_LOOKBACK, 0, BIT_LOOKBACK);
}

void TklJLSBitIO::flushbuff()
{
    if (fp > 0)
        FOutputStream->Write(buff(), fp);
    fp = 0;
}

void TklJLSBitIO::bitoflush()
{
    // Zeros pad the last byte. If that byte is 0xFF with 8 bits pending, bits goes from 24 to 31,
    // so a 0x00 follows it.
    while (bits < 32) {
        const uint8_t byte = static_cast<uint8_t>(reg >> 24);
        myputc(byte);
        if (byte == 0xFF) {
            reg = (reg << 7) & 0x7FFFFFFFu;
            bits += 7;
        } else {
            reg <<= 8;
            bits += 8;
        }
    }
    flushbuff();
    bitoinit();
}

int32_t TklJLSBitIO::mygetc_slow()
{
    if (fp < BIT_BUFFER_SIZE) {
        // The zero padding behind the last, short chunk.
        ++pastend;
        return buff()[fp++];
    }
    // One more chunk of zero padding before the end value: the bytes read ahead at the end of
    // a scan must lie in the buffer, or bitiflush cannot give back the marker at the end.
    if (stream_at_end(FInputStream) && foundeof) {
        ++pastend;
        return -1;
    }
    const int32_t c = fillinbuff(FInputStream);
    // The refill hands out byte 0 itself, so an empty chunk's first padding zero is counted here.
    if (truebufsize == 0)
        ++pastend;
    return c;
}

int32_t TklJLSBitIO::fillinbuff(TStream* fil)
{
    std::memmove(negbuff, buff() + fp - BIT_LOOKBACK, BIT_LOOKBACK);
    const int64_t count = fil->Read(buff(), BIT_BUFFER_SIZE);
    // Excludes the padding, which mygetc therefore reads through the slow path, where pastend
    // counts it.
    truebufsize = static_cast<int32_t>(count);
    line_ff_from = nullptr;
    if (count < BIT_BUFFER_SIZE) {
        if (count == 0 && foundeof)
            return 10;
        if (count == 0)
            foundeof = true;
        std::memset(buff() + count, 0, static_cast<size_t>(BIT_BUFFER_SIZE - count));
    }
    fp = 1;
    return buff()[0];
}

void TklJLSBitIO::bitiflush()
{
    const int32_t unread = 24 - bits;
    // An upper estimate: four bytes hold as few as 30 bits when two are stuffed. With 30 unread
    // and no stuffing, 4 bytes make 32 bits, so the loop settles on 3.
    int32_t a = (unread + 2) / 8;
    uint32_t rebuilt = 0;
    int32_t off = 0;
    for (;;) {
        rebuilt = 0;
        off = 0;
        for (int32_t p = fp - a; p < fp; ++p) {
            const uint8_t byte = negbuff[BIT_LOOKBACK + p];
            const bool afterFF = p - 1 >= -BIT_LOOKBACK && negbuff[BIT_LOOKBACK + p - 1] == 0xFF;
            const int32_t width = afterFF && (byte & 0x80) == 0 ? 7 : 8;
            const uint32_t value = byte & ((1u << width) - 1);
            if (off + width <= 32)
                rebuilt |= value << (32 - off - width);
            off += width;
        }
        if (off <= unread)
            break;
        --a;
    }
    // More than 7 bits left over cannot be the tail of one partly read byte, so nothing is given
    // back.
    if (unread - off > 7)
        return;
    // Drops the partly read byte's bits; the rest must match the bytes about to be returned.
    const uint32_t shifted = unread - off >= 32 ? 0 : reg << (unread - off);
    if (shifted != rebuilt)
        return;
    fp -= a;
    // Skips the zero byte that bitoflush writes after a final 0xFF, so that reading resumes at the
    // marker.
    if (fp - 1 >= -BIT_LOOKBACK && negbuff[BIT_LOOKBACK + fp - 1] == 0xFF && negbuff[BIT_LOOKBACK + fp] == 0x00)
        ++fp;
    bits = 0;
    reg = 0;
}

void TklJLSBitIO::createzeroLUT()
{
    // Set apart because the loop below needs a 1 bit to stop at; 0x10, for instance, gives 3.
    zeroLUT[0] = 8;
    for (int v = 1; v < 256; ++v) {
        int zeros = 0;
        while (!(v & (0x80 >> zeros)))
            ++zeros;
        zeroLUT[v] = zeros;
    }
}

void TklJLSBitIO::refill_bytes()
{
    TLineRead& s = line_read;
    // Counts in `taken` the bytes moved past, also across a refill of the buffer (which
    // starts it again at position 0); the end value -1 moves past nothing.
    auto getc = [this, &s]() -> int32_t {
        if (s.fp < truebufsize) {
            ++s.taken;
            return buff()[s.fp++];
        }
        // mygetc_slow works on the member fp, so the line's position goes there and back.
        fp = s.fp;
        const int32_t c = mygetc_slow();
        s.fp = fp;
        if (c >= 0)
            ++s.taken;
        return c;
    };
    auto remember = [this, &s](int32_t width, int64_t advance, int64_t past) {
        read_units[s.history & (READ_HISTORY - 1)] =
            read_unit(static_cast<uint32_t>(width), static_cast<uint32_t>(advance), static_cast<uint32_t>(past));
        ++s.history;
    };
    record_plain_bytes();
    // Up to 63 bits: the line reader keeps its mark below them.
    while (s.avail <= 55) {
        const int64_t start = s.taken;
        const int64_t pastStart = pastend;
        const uint64_t c = static_cast<uint64_t>(getc()) & 0xFF;
        if (c != 0xFF) {
            s.acc |= c << (56 - s.avail);
            s.avail += 8;
            remember(8, s.taken - start, pastend - pastStart);
        } else if (s.avail > 47) {
            // An 0xFF needs its successor, up to 16 bits in all, and above 47 they would pass 63.
            buff()[--s.fp] = 0xFF;
            --s.taken;
            break;
        } else {
            const uint64_t c2 = static_cast<uint64_t>(getc()) & 0xFF;
            if ((c2 & 0x80) == 0) {
                s.acc |= (0xFFull << (56 - s.avail)) | ((c2 & 0x7F) << (49 - s.avail));
                s.avail += 15;
                remember(15, s.taken - start, pastend - pastStart);
            } else {
                s.acc |= (0xFFull << (56 - s.avail)) | (c2 << (48 - s.avail));
                s.avail += 16;
                remember(16, s.taken - start, pastend - pastStart);
            }
        }
    }
}

}  // namespace jls_internal
