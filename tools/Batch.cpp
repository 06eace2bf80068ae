#include "Batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "Console.h"
#include "FileIO.h"
#include "ImageFile.h"
#include "ToolErrors.h"
#include "platform/Processors.h"

namespace {

namespace fs = std::filesystem;

bool Reads(const TCommandLine& line, const fs::path& path)
{
    if (line.Command == TCommand::Encode)
        return ImageFormatFromName(path.string()).has_value();
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jls";
}

std::vector<std::string> ReadList(const TCommandLine& line)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (line.FilesFrom != "-") {
        file.open(line.FilesFrom, std::ios::binary);
        if (!file)
            throw EDataError(line.FilesFrom, "cannot open the list of files");
        in = &file;
    }
    std::vector<std::string> names;
    for (std::string name; std::getline(*in, name, line.NulSeparated ? '\0' : '\n');)
        if (!name.empty())
            names.push_back(name);
    if (in->bad())
        throw EDataError(DisplayName(line.FilesFrom, false), "cannot read the list of files");
    return names;
}

// The output path under -o DIR, without extension, for an input found under root (empty
// when given directly).
std::string MirroredTarget(const TCommandLine& line, const fs::path& input, const fs::path& root, std::string& error)
{
    fs::path relative;
    if (!root.empty()) {
        relative = input.lexically_relative(root);
    } else if (!line.BaseDirectory.empty()) {
        relative = fs::absolute(input).lexically_normal().lexically_relative(
            fs::absolute(line.BaseDirectory).lexically_normal());
        if (relative.empty() || *relative.begin() == "..") {
            error = "lies outside --base " + line.BaseDirectory;
            return "";
        }
    } else if (input.is_relative()) {
        relative = input.lexically_normal();
        if (*relative.begin() == "..")
            relative = input.filename();
    } else {
        relative = input.filename();
    }
    relative.replace_extension();
    return (fs::path(line.OutputDirectory) / relative).string();
}

std::string Bytes(uint64_t bytes)
{
    char text[32];
    if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else if (bytes < uint64_t(1) << 30)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

}  // namespace

int32_t AvailableCpus() { return AvailableProcessors(); }

std::vector<TBatchInput> CollectInputs(const TCommandLine& line)
{
    std::vector<std::string> names = line.Files;
    if (!line.FilesFrom.empty()) {
        const std::vector<std::string> listed = ReadList(line);
        names.insert(names.end(), listed.begin(), listed.end());
    }
    std::vector<TBatchInput> inputs;
    const auto add = [&](const fs::path& path, const fs::path& root) {
        TBatchInput input;
        input.Path = path.string();
        if (line.Batch())
            input.Target = MirroredTarget(line, path, root, input.Error);
        inputs.push_back(std::move(input));
    };
    for (const auto& name : names) {
        std::error_code error;
        if (name == "-" || !fs::is_directory(name, error)) {
            add(name, {});
            continue;
        }
        if (!line.Recursive) {
            inputs.push_back({name, "", "is a directory (use -r to convert what it holds)"});
            continue;
        }
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(name, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error))
            if (it->is_regular_file(error) && Reads(line, it->path()))
                found.push_back(it->path());
        if (error)
            inputs.push_back({name, "", "cannot walk the directory: " + error.message()});
        std::sort(found.begin(), found.end());
        for (const auto& path : found)
            add(path, name);
    }
    // A second input with the same output would overwrite the first one's.
    std::map<std::string, std::string> owners;
    for (auto& input : inputs)
        if (input.Error.empty() && !input.Target.empty() && !owners.emplace(input.Target, input.Path).second)
            input.Error = "has the same output as " + owners[input.Target] + "; not converted";
    return inputs;
}

int RunBatch(const TCommandLine& line,
             const std::function<TConversion(const std::string& input, const std::string& target,
                                             const TCommandLine& fileLine)>& convert)
{
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TBatchInput> inputs = CollectInputs(line);
    std::atomic<uint64_t> converted{0}, skipped{0}, failed{0}, inputBytes{0}, outputBytes{0};
    std::atomic<size_t> next{0};
    TProgress progress(line.Quiet ? 0 : inputs.size());
    const size_t jobs = std::min<size_t>(line.Jobs > 0 ? line.Jobs : AvailableCpus(), std::max<size_t>(1, inputs.size()));
    TCommandLine fileLine = line;
    if (jobs > 1 && fileLine.Threads == 0)
        fileLine.Threads = 1;
    auto worker = [&] {
        for (size_t i = next++; i < inputs.size(); i = next++) {
            const TBatchInput& input = inputs[i];
            const bool ok = RunReportingErrors(input.Path, [&] {
                if (!input.Error.empty())
                    throw EDataError(input.Error);
                std::error_code ignored;
                fs::create_directories(fs::path(input.Target).parent_path(), ignored);
                const TConversion result = convert(input.Path, input.Target, fileLine);
                (result.Skipped ? skipped : converted)++;
                inputBytes += result.InputBytes;
                outputBytes += result.OutputBytes;
            });
            if (!ok)
                failed++;
            progress.FileDone();
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < jobs; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& thread : pool)
        thread.join();
    progress.Finish();
    if (!line.Quiet) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char ratio[32] = "-";
        if (outputBytes > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(inputBytes) / static_cast<double>(outputBytes));
        char text[256];
        std::snprintf(text, sizeof text, "%llu converted, %llu skipped, %llu failed; %s in, %s out, ratio %s; %.1f s",
                      static_cast<unsigned long long>(converted), static_cast<unsigned long long>(skipped),
                      static_cast<unsigned long long>(failed), Bytes(inputBytes).c_str(), Bytes(outputBytes).c_str(),
                      ratio, seconds);
        PrintError(text);
    }
    return failed > 0 ? 1 : 0;
}
