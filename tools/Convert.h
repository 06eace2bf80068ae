#pragma once
// One file converted: checked, read, coded, written all or nothing. Shared by the single-file
// commands and every job of a batch.
#include <cstdint>
#include <string>

#include "Options.h"

struct TConversion {
    bool Skipped = false;
    uint64_t InputBytes = 0;
    uint64_t OutputBytes = 0;
};

// output: the file to write ("-": standard output). For a batch decode whose format is "pgm",
// output has no extension yet: .pgm or .ppm is added as the image needs. Raises the tool's
// errors, the library's and the codec's.
TConversion EncodeFile(const std::string& input, const std::string& output, const TCommandLine& line);
TConversion DecodeFile(const std::string& input, std::string output, const TCommandLine& line);
