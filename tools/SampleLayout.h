#pragma once
// Samples at another MAXVAL than the image file's, as --maxval asks.
#include <cstdint>
#include <vector>

#include "ImageFile.h"

// The same image with another MAXVAL, its samples moved to the matching width. Raises
// EDataError when a sample lies above the new MAXVAL.
TRawImage WithMAXVAL(const TRawImage& image, int32_t maxval);
