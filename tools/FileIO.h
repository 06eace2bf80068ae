#pragma once
// Whole-file reads and all-or-nothing writes. The name "-" stands for standard input or
// standard output.
#include <cstdint>
#include <string>
#include <vector>

// The name to show in messages: "-" becomes "standard input" or "standard output".
std::string DisplayName(const std::string& fileName, bool output);

// Raises EDataError naming the file when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& fileName);

// Writes the bytes to a temporary file beside the target and renames it over the target,
// so the target is either the complete new file or untouched. Raises EDataError.
void WriteFileAtomically(const std::string& fileName, const std::vector<uint8_t>& bytes);
