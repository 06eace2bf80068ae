#pragma once
// The manifest of an encode run: one line per output written, tab-separated, with the
// input's and output's paths (relative to the manifest's folder when they lie under it, so
// that the tree can move with it), their sizes, the NEAR coded, the SHA-256 of the samples
// coded and of the output. `jls test --manifest` checks every output against it later.
#include <cstdint>
#include <string>
#include <vector>

#include "Convert.h"

struct TManifestEntry {
    std::string Input;
    // As read: resolved against the manifest's folder.
    std::string Output;
    uint64_t InputBytes = 0;
    uint64_t OutputBytes = 0;
    int32_t NEAR = 0;
    std::string SamplesSha256;
    std::string OutputSha256;
};

// Written all or nothing, merged with the manifest already there (an output listed again
// replaces its line); raises EDataError naming the manifest.
void WriteManifest(const std::string& fileName, const std::vector<TConversion>& conversions);
// Raises EDataError naming the manifest and the line at fault.
std::vector<TManifestEntry> ReadManifest(const std::string& fileName);
