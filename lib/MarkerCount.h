#pragma once
// Counts the bytes of a stream's marker segments (markers, headers, preset parameters,
// restart intervals, end of image) apart from its coded data and restart markers, fed in
// pieces as they pass.
#include <cstddef>
#include <cstdint>

namespace jls_internal {

class TMarkerCount {
public:
    void Feed(const uint8_t* data, size_t size);
    size_t Bytes() const { return FBytes; }

private:
    enum class TState { Between, MarkerCode, LengthHigh, LengthLow, Body, Coded, CodedFF };
    void begin_marker(uint8_t code);

    TState FState = TState::Between;
    uint8_t FMarker = 0;
    size_t FRemaining = 0;
    size_t FBytes = 0;
};

}  // namespace jls_internal
