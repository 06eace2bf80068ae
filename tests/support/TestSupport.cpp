#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<std::string>> ManifestRows(const std::filesystem::path& manifest)
{
    std::ifstream in(manifest);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        std::vector<std::string>& row = rows.emplace_back();
        for (std::string field; std::getline(fields, field, '\t');)
            row.push_back(field);
    }
    return rows;
}

std::vector<std::string> ManifestNames(const std::filesystem::path& manifest)
{
    std::vector<std::string> names;
    for (const auto& row : ManifestRows(manifest))
        names.push_back(row.at(0));
    return names;
}

ScratchDirectory::ScratchDirectory()
{
    // A name no other test process picks: random, with the time and a counter mixed in, and
    // taken only when this call is the one that creates it.
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && FPath.empty(); ++attempt) {
        const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        const std::filesystem::path path = std::filesystem::temp_directory_path() /
            ("jls-test-" + std::to_string(entropy()) + "-" + std::to_string(ticks % 1000000007u) + "-" +
             std::to_string(counter++));
        if (std::filesystem::create_directory(path))
            FPath = path;
    }
    if (FPath.empty())
        throw std::runtime_error("cannot create a scratch directory");
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

std::vector<std::string> ScratchDirectory::Files() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FPath))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
