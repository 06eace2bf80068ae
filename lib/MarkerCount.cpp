#include "MarkerCount.h"

#include <algorithm>
#include <cstring>

namespace jls_internal {

namespace {

constexpr uint8_t SOI_CODE = 0xD8;
constexpr uint8_t EOI_CODE = 0xD9;
constexpr uint8_t SOS_CODE = 0xDA;
constexpr uint8_t TEM_CODE = 0x01;

bool is_restart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

}  // namespace

void TMarkerCount::begin_marker(uint8_t code)
{
    FMarker = code;
    // Markers without a length: start and end of image, restart markers, TEM.
    FState = code == SOI_CODE || code == EOI_CODE || code == TEM_CODE || is_restart(code) ? TState::Between
                                                                                           : TState::LengthHigh;
}

void TMarkerCount::Feed(const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i < size) {
        switch (FState) {
        case TState::Between:
            // Bytes before a marker are counted, as the decoder counts what it skips.
            ++FBytes;
            if (data[i++] == 0xFF)
                FState = TState::MarkerCode;
            break;
        case TState::MarkerCode:
            ++FBytes;
            if (data[i] != 0xFF)
                begin_marker(data[i]);
            ++i;
            break;
        case TState::LengthHigh:
            ++FBytes;
            FRemaining = static_cast<size_t>(data[i++]) << 8;
            FState = TState::LengthLow;
            break;
        case TState::LengthLow:
            ++FBytes;
            FRemaining |= data[i++];
            FRemaining = FRemaining >= 2 ? FRemaining - 2 : 0;
            FState = FRemaining ? TState::Body : (FMarker == SOS_CODE ? TState::Coded : TState::Between);
            break;
        case TState::Body: {
            const size_t n = std::min(FRemaining, size - i);
            FBytes += n;
            i += n;
            FRemaining -= n;
            if (FRemaining == 0)
                FState = FMarker == SOS_CODE ? TState::Coded : TState::Between;
            break;
        }
        case TState::Coded: {
            const void* ff = std::memchr(data + i, 0xFF, size - i);
            if (!ff)
                return;
            i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data) + 1;
            FState = TState::CodedFF;
            break;
        }
        case TState::CodedFF: {
            // In coded data a 0xFF is followed by a stuffed zero bit; a marker's second byte
            // has its top bit set. Restart markers belong to the coded data.
            const uint8_t code = data[i++];
            if (code < 0x80 || is_restart(code)) {
                FState = TState::Coded;
            } else if (code != 0xFF) {
                FBytes += 2;
                begin_marker(code);
            }
            break;
        }
        }
    }
}

}  // namespace jls_internal
