/*
 * Holds the block-length exponent for each of the 32 run states.
 */
#include "klJLSMelcode.h"

namespace jls_internal {

const int32_t J[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                       4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace jls_internal
