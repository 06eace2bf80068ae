/*
 * Turns a command line into a list of inputs with output paths, converts them on several threads
 * and counts the outcome. CollectInputs settles names and targets before a thread starts; an input
 * it cannot take stays in the list with its reason in Error, so RunBatch reports and counts it as
 * a failure. The workers share that unchanging list, take indices from one atomic counter and add
 * to atomic totals, while the kept results need a mutex. Once the threads are joined, the written
 * folders are flushed, then finish runs, and the summary comes last so that it counts failures of
 * both.
 */
#include "Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Console.h"
#include "FileIO.h"
#include "ImageFile.h"
#include "ToolErrors.h"
#include "platform/Processors.h"

namespace {

namespace fs = std::filesystem;

// Asked only for files met in a directory walk; a file named directly or in a list is taken
// whatever its extension. Commands other than Encode take ".jls" in upper or lower case.
bool Reads(const TCommandLine& line, const fs::path& path)
{
    if (line.Command == TCommand::Encode)
        return IsInputImageName(path.string());
    std::string extension = path.extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold in non-ASCII names.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jls";
}

// Names are taken as they stand between separators, with no trimming, and empty ones are dropped.
// "-" reads standard input.
std::vector<std::string> ReadList(const TCommandLine& line)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (line.FilesFrom != "-") {
        // Binary, so that no newline translation touches the names.
        file.open(line.FilesFrom, std::ios::binary);
        if (!file)
            throw EDataError(line.FilesFrom, "cannot open the list of files");
        in = &file;
    }
    std::vector<std::string> names;
    for (std::string name; std::getline(*in, name, line.NulSeparated ? '\0' : '\n');)
        if (!name.empty())
            names.push_back(name);
    // The loop ends alike at the end of the input and on a read error; bad() tells them apart, so
    // that a list cut short is not taken for the whole.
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
        // With root "scans", "scans/a/b.pgm" becomes "a/b.pgm", and under -o out the target is
        // "out/a/b".
        relative = input.lexically_relative(root);
    } else if (!line.BaseDirectory.empty()) {
        // Both sides are made absolute first, so a relative input can be measured against an
        // absolute base. The comparison is of text alone: symbolic links are not resolved.
        relative = fs::absolute(input).lexically_normal().lexically_relative(
            fs::absolute(line.BaseDirectory).lexically_normal());
        // For base /data/in and input /data/other/x.pgm the result is "../other/x.pgm", which
        // would climb out of the output directory. It is empty when no relative path exists, as
        // between two Windows drives.
        if (relative.empty() || *relative.begin() == "..") {
            error = "lies outside --base " + line.BaseDirectory;
            return "";
        }
    } else if (!input.has_root_path()) {
        // Normalised first, so that "a/../b/x.pgm" is placed as "b/x.pgm" and a ".." that remains
        // can only stand at the front.
        relative = input.lexically_normal();
        if (*relative.begin() == "..")
            relative = input.filename();
    } else {
        // A rooted path has no place of its own under the output directory, so only its name is
        // kept. /a/x.pgm and /b/x.pgm then share a target, and CollectInputs turns the second
        // away.
        relative = input.filename();
    }
    // Only the last extension goes: "scan.v2.pgm" becomes "scan.v2".
    if (!line.KeepExtension)
        relative.replace_extension();
    return (fs::path(line.OutputDirectory) / relative).string();
}

bool Matches(const std::vector<std::string>& patterns, const fs::path& path)
{
    const std::string name = path.filename().string();
    const std::string whole = path.string();
    for (const auto& pattern : patterns)
        if (MatchesPattern(pattern, name) || MatchesPattern(pattern, whole))
            return true;
    return false;
}

// Exclusion wins over inclusion, and an empty Include list lets everything else through.
bool Wanted(const TCommandLine& line, const fs::path& path)
{
    return !Matches(line.Exclude, path) && (line.Include.empty() || Matches(line.Include, path));
}

// The files under a directory that the command reads, and why others could not be taken.
class TWalk {
public:
    // Both arguments are held by reference and must outlive the walk.
    TWalk(const TCommandLine& line, TWalkNotes& notes) : FLine(line), FNotes(notes) {}

    // Calls itself for subdirectories and adds to Found in whatever order the system lists
    // entries; the caller sorts.
    void Directory(const fs::path& directory)
    {
        // A directory met again through links is walked once.
        const std::optional<TFileStatus> status = FileStatusOf(directory.string());
        // This also ends a cycle, such as a link to a parent folder under -L. When no status can
        // be had the walk goes on, and opening the directory reports the error.
        if (status && !FVisited.emplace(status->Volume, status->Index).second)
            return;
        std::error_code error;
        fs::directory_iterator it(directory, error);
        // The error_code forms keep one unreadable directory from ending the batch with an
        // exception. An error while stepping ends this loop, but files already found stay.
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::path& path = it->path();
            // Tested before the entry's type is known, so an excluded directory is not entered at
            // all.
            if (Matches(FLine.Exclude, path))
                continue;
            std::error_code ignored;
            const bool link = it->is_symlink(ignored);
            // Follows links, whereas is_symlink looks at the entry itself; together they tell a
            // dangling link from a link to a file or directory.
            const fs::file_status target = fs::status(path, ignored);
            if (link && !fs::exists(target)) {
                // A dangling link is a problem only if its name is one the command would have
                // read; others are passed over silently.
                if (Reads(FLine, path) && Wanted(FLine, path))
                    Problems.push_back({path.string(), "", "is a symbolic link to nothing; not converted"});
            } else if (fs::is_directory(target)) {
                if (link && !FLine.FollowLinks)
                    ++FNotes.LinksNotFollowed;
                else
                    Directory(path);
            } else if (fs::is_regular_file(target) && Reads(FLine, path) && Wanted(FLine, path)) {
                Found.push_back(path);
            }
        }
        if (error)
            Problems.push_back({directory.string(), "", "cannot walk the directory: " + error.message()});
    }

    // These paths begin with the directory as it was given, which lets MirroredTarget cut it off
    // again as the root.
    std::vector<fs::path> Found;
    std::vector<TBatchInput> Problems;

private:
    const TCommandLine& FLine;
    TWalkNotes& FNotes;
    // Volume and index together identify a directory whatever path leads to it. The set lasts for
    // one walk, so a directory named twice is walked twice.
    std::set<std::pair<uint64_t, uint64_t>> FVisited;
};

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

std::vector<TBatchInput> CollectInputs(const TCommandLine& line, TWalkNotes* notes)
{
    TWalkNotes ignoredNotes;
    // A copy, since the listed names are appended after those given as arguments.
    std::vector<std::string> names = line.Files;
    if (!line.FilesFrom.empty()) {
        const std::vector<std::string> listed = ReadList(line);
        names.insert(names.end(), listed.begin(), listed.end());
    }
    std::vector<TBatchInput> inputs;
    const auto add = [&](const fs::path& path, const fs::path& root) {
        TBatchInput input;
        input.Path = path.string();
        // Outside a batch Target stays empty, and the duplicate check below passes over empty
        // targets.
        if (line.Batch())
            input.Target = MirroredTarget(line, path, root, input.Error);
        inputs.push_back(std::move(input));
    };
    for (const auto& name : names) {
        std::error_code error;
        // "-" is not looked up on disk. A name that does not exist is no directory either, so it
        // goes on as a file.
        if (name == "-" || !fs::is_directory(name, error)) {
            // The patterns do not apply to "-", which has no name to match.
            if (name == "-" || Wanted(line, name))
                add(name, {});
            continue;
        }
        if (!line.Recursive) {
            inputs.push_back({name, "", "is a directory (use -r for the files it holds)"});
            continue;
        }
        TWalk walk(line, notes ? *notes : ignoredNotes);
        walk.Directory(name);
        // Directory order is unspecified; sorting makes the order repeatable, and with it the
        // choice of which of two inputs with one target is converted.
        std::sort(walk.Found.begin(), walk.Found.end());
        for (const auto& path : walk.Found)
            add(path, name);
        inputs.insert(inputs.end(), walk.Problems.begin(), walk.Problems.end());
    }
    // A second input with the same output would overwrite the first one's.
    std::map<std::string, std::string> owners;
    // emplace leaves an existing entry alone, so the first input keeps the target: a.pgm and a.ppm
    // both lead to out/a, and the second gets the error. Inputs already in error claim no target.
    for (auto& input : inputs)
        if (input.Error.empty() && !input.Target.empty() && !owners.emplace(input.Target, input.Path).second)
            input.Error = "has the same output as " + Printable(owners[input.Target]) +
                          "; not converted (--keep-extension gives each its own)";
    return inputs;
}

namespace {

// 3000 bytes in and 1000 out give "3.00"; with no output there is nothing to divide by, and the
// text is "-".
std::string Ratio(uint64_t in, uint64_t out)
{
    char text[32] = "-";
    if (out > 0)
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(in) / static_cast<double>(out));
    return text;
}

// A null result stands for failure, so it is tested before the fields are read.
const char* StatusName(const TConversion* result)
{
    return !result ? "failed" : result->Skipped ? "skipped" : result->DryRun ? "would convert" : "converted";
}

}  // namespace

void ReportFile(const TCommandLine& line, const std::string& input, const TConversion* result,
                const std::string& error)
{
    // Workers call this function at the same time; it changes nothing but its locals and hands
    // over each line in one call.
    const std::string name = DisplayName(input, false);
    if (line.Json) {
        std::string record = "{\"file\":" + JsonString(name) + ",\"status\":\"" + StatusName(result) + "\"";
        if (result) {
            if (!result->Output.empty())
                record += ",\"output\":" + JsonString(DisplayName(result->Output, true));
            // Room for the field names, two numbers of up to 20 digits and the seconds.
            char numbers[160];
            std::snprintf(numbers, sizeof numbers, ",\"bytes_in\":%llu,\"bytes_out\":%llu,\"seconds\":%.3f",
                          static_cast<unsigned long long>(result->InputBytes),
                          static_cast<unsigned long long>(result->OutputBytes), result->Seconds);
            record += numbers;
        } else {
            record += ",\"error\":" + JsonString(error);
        }
        PrintOutputLine(record + "}");
    }
    // Placed after the JSON record, so -q silences the text lines but not the records. A failure
    // has no text line here.
    if (!result || line.Quiet)
        return;
    if (line.DryRun && result->DryRun && !line.Json)
        PrintOutputLine(Printable(name) + " -> " + Printable(result->Output));
    if (line.ListFiles && !result->DryRun) {
        char text[160];
        if (result->Skipped)
            std::snprintf(text, sizeof text, ": skipped, done before");
        else
            std::snprintf(text, sizeof text, ": %s in, %s out, ratio %s, %.2f s", Bytes(result->InputBytes).c_str(),
                          Bytes(result->OutputBytes).c_str(), Ratio(result->InputBytes, result->OutputBytes).c_str(),
                          result->Seconds);
        PrintError(Printable(name) + (result->Output.empty() ? "" : " -> " + Printable(result->Output)) + text);
    }
}

int RunBatch(const TCommandLine& line, const TConvertFunction& convert,
             const std::function<void(const std::vector<TConversion>&)>& finish)
{
    const auto start = std::chrono::steady_clock::now();
    TWalkNotes notes;
    const std::vector<TBatchInput> inputs = CollectInputs(line, &notes);
    std::atomic<uint64_t> converted{0}, skipped{0}, failed{0}, inputBytes{0}, outputBytes{0};
    std::atomic<size_t> next{0};
    // Stays 0 for inputs that are not regular files, so the sizes passed to FileDone add up to
    // totalBytes.
    std::vector<uint64_t> sizes(inputs.size());
    uint64_t totalBytes = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::optional<TFileStatus> status = FileStatusOf(inputs[i].Path);
        if (status && status->Regular)
            totalBytes += sizes[i] = static_cast<uint64_t>(status->Size);
    }
    TProgress progress(line.Quiet || line.DryRun ? 0 : inputs.size(), totalBytes);
    const auto wanted = static_cast<size_t>(line.Jobs > 0 ? line.Jobs : AvailableCpus());
    // No more jobs than inputs, but at least one: 3 inputs on 8 processors give 3 jobs, and an
    // empty list gives 1.
    const size_t jobs = std::min(wanted, std::max<size_t>(1, inputs.size()));
    TCommandLine fileLine = line;
    // Changed in a copy, and only if the user set no count; a single job passes the 0 on.
    if (jobs > 1 && fileLine.Threads == 0)
        fileLine.Threads = 1;
    std::mutex resultsMutex;
    std::vector<TConversion> results;
    auto worker = [&] {
        // The atomic increment gives each index to exactly one worker. A worker stops at the first
        // index past the end, so a long file holds up none but its own thread.
        for (size_t i = next++; i < inputs.size(); i = next++) {
            const TBatchInput& input = inputs[i];
            TConversion result;
            std::string error;
            const auto fileStart = std::chrono::steady_clock::now();
            const bool ok = RunReportingErrors(
                input.Path,
                [&] {
                    // Thrown inside the guarded call, so that an input refused during collection
                    // takes the same reporting path as a failed conversion.
                    if (!input.Error.empty())
                        throw EDataError(input.Error);
                    if (!line.DryRun && line.Batch()) {
                        std::error_code ignored;
                        // Does nothing for a folder that exists, so workers whose targets share
                        // one may both ask for it.
                        fs::create_directories(fs::path(input.Target).parent_path(), ignored);
                    }
                    result = convert(input.Path, input.Target, fileLine);
                    // The totals below are touched only after convert has returned, so a
                    // conversion that throws adds to none of them.
                    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fileStart).count();
                    (result.Skipped ? skipped : converted)++;
                    inputBytes += result.InputBytes;
                    outputBytes += result.OutputBytes;
                },
                &error);
            if (!ok)
                failed++;
            // Must come before the move below, which empties the result it reads.
            ReportFile(line, input.Path, ok ? &result : nullptr, error);
            if (ok && finish && !result.Skipped) {
                const std::lock_guard lock(resultsMutex);
                results.push_back(std::move(result));
            }
            // Called for failed and skipped inputs too, otherwise the progress would not reach its
            // total.
            progress.FileDone(sizes[i]);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is itself one of the jobs.
    for (size_t t = 1; t < jobs; ++t)
        pool.emplace_back(worker);
    worker();
    // After the joins no worker is left, so results can be read without the mutex.
    for (auto& thread : pool)
        thread.join();
    progress.Finish();
    // Nothing counts as done before its name is on the disk.
    if (!RunReportingErrors(line.OutputDirectory, [] { FlushWrittenFolders(); }))
        failed++;
    // The results stand in the order the conversions ended, which with several jobs can differ
    // from the input order.
    if (finish && !RunReportingErrors(line.Manifest, [&] { finish(results); }))
        failed++;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const char* done = line.DryRun ? "to convert" : line.Command == TCommand::Test ? "passed" : "converted";
    if (line.Json) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "{\"summary\":{\"%s\":%llu,\"skipped\":%llu,\"failed\":%llu,\"bytes_in\":%llu,"
                      "\"bytes_out\":%llu,\"links_not_followed\":%llu,\"seconds\":%.3f}}",
                      line.DryRun ? "to_convert" : line.Command == TCommand::Test ? "passed" : "converted",
                      static_cast<unsigned long long>(converted), static_cast<unsigned long long>(skipped),
                      static_cast<unsigned long long>(failed), static_cast<unsigned long long>(inputBytes),
                      static_cast<unsigned long long>(outputBytes),
                      static_cast<unsigned long long>(notes.LinksNotFollowed), seconds);
        // Printed whether or not -q is given; -q holds back only the text summary, which goes out
        // through PrintError.
        PrintOutputLine(text);
    }
    if (!line.Quiet) {
        char text[320];
        if (line.Command == TCommand::Test)
            std::snprintf(text, sizeof text, "%llu passed, %llu failed; %s; %.1f s",
                          static_cast<unsigned long long>(converted), static_cast<unsigned long long>(failed),
                          Bytes(inputBytes).c_str(), seconds);
        else
            std::snprintf(text, sizeof text, "%llu %s, %llu skipped, %llu failed; %s in, %s out, ratio %s; %.1f s",
                          static_cast<unsigned long long>(converted), done, static_cast<unsigned long long>(skipped),
                          static_cast<unsigned long long>(failed), Bytes(inputBytes).c_str(),
                          Bytes(outputBytes).c_str(), Ratio(inputBytes, outputBytes).c_str(), seconds);
        std::string summary = text;
        if (notes.LinksNotFollowed > 0)
            summary += "; " + std::to_string(notes.LinksNotFollowed) +
                       " symbolic links to directories not followed (-L follows them)";
        PrintError(summary);
    }
    // Also 1 when every file went well but the flush or finish failed.
    return failed > 0 ? 1 : 0;
}
