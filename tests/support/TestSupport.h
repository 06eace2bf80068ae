#pragma once
// What every test folder uses: an image held as sample values, files read whole, the vector
// manifests, and scratch directories.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Component c of pixel (x, y) at (y * width + x) * components + c.
struct TestImage {
    int width = 0;
    int height = 0;
    int components = 1;
    int maxval = 255;
    std::vector<uint16_t> samples;

    uint16_t& at(int x, int y, int c = 0) { return samples[Index(x, y, c)]; }
    uint16_t at(int x, int y, int c = 0) const { return samples[Index(x, y, c)]; }

private:
    size_t Index(int x, int y, int c) const
    {
        return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                   static_cast<size_t>(components) +
               static_cast<size_t>(c);
    }
};

// The file's bytes; none when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

// The rows of a MANIFEST.tsv below its heading, each split at its tabs; empty lines skipped.
std::vector<std::vector<std::string>> ManifestRows(const std::filesystem::path& manifest);
// The first column of those rows: the vectors' names.
std::vector<std::string> ManifestNames(const std::filesystem::path& manifest);

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& name) const { return FPath / name; }
    // The names of the files in the directory, sorted.
    std::vector<std::string> Files() const;

private:
    std::filesystem::path FPath;
};
