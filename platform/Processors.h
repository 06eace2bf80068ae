#pragma once
// How many processors this process may run on: those its affinity allows, at least 1.
#include <cstdint>

int32_t AvailableProcessors();
