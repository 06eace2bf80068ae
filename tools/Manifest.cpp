/*
 * Keeps a list of conversions on disk as tab-separated text and reads it back. Writing loads the
 * list already there through ReadManifest, lays the new conversions over it by output path and
 * replaces the whole through a TSafeFileStream. Both directions take the folder from the
 * manifest's own name: paths under it go out relative to it, and outputs are resolved against it
 * when read. The two functions share one order of seven columns, so a change to one needs the same
 * change in the other.
 */
#include "Manifest.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "FileIO.h"
#include "SourceRecord.h"
#include "ToolErrors.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"

namespace {

namespace fs = std::filesystem;

constexpr char HEADER[] =
    "# jls manifest: input, output, input bytes, output bytes, NEAR, SHA-256 of the samples coded, SHA-256 of the "
    "output\n";

fs::path Folder(const std::string& manifest)
{
    // Made absolute first, so that a bare name gives the current directory instead of an empty
    // path.
    return fs::absolute(fs::path(manifest)).lexically_normal().parent_path();
}

std::string RelativeTo(const fs::path& folder, const std::string& path)
{
    const fs::path absolute = fs::absolute(path).lexically_normal();
    // Compares names only, without asking the disk. From /a/out, /a/out/x/b.jls gives x/b.jls and
    // is kept relative; /a/in/b.pgm gives ../in/b.pgm, and the leading '..' makes it stay
    // absolute.
    const fs::path relative = absolute.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..")
        return absolute.string();
    return relative.string();
}

}  // namespace

void WriteManifest(const std::string& fileName, const std::vector<TConversion>& conversions)
{
    const fs::path folder = Folder(fileName);
    // By output, relative to the manifest; a rerun's entries replace those of the same output
    // that an earlier run listed, and keep the others.
    std::map<std::string, std::string> lines;
    std::error_code error;
    if (fs::exists(fileName, error))
        for (const TManifestEntry& entry : ReadManifest(fileName)) {
            const std::string output = RelativeTo(folder, entry.Output);
            // Input goes back as it was read, since ReadManifest does not resolve it; RelativeTo
            // here would take it against the current directory.
            lines[output] = EscapedName(entry.Input) + "\t" + EscapedName(output) + "\t" +
                            std::to_string(entry.InputBytes) + "\t" + std::to_string(entry.OutputBytes) + "\t" +
                            std::to_string(entry.NEAR) + "\t" + entry.SamplesSha256 + "\t" + entry.OutputSha256;
        }
    for (const TConversion& c : conversions) {
        const std::string output = RelativeTo(folder, c.Output);
        lines[output] = EscapedName(RelativeTo(folder, c.Input)) + "\t" + EscapedName(output) + "\t" +
                        std::to_string(c.InputBytes) + "\t" + std::to_string(c.OutputBytes) + "\t" +
                        std::to_string(c.NEAR) + "\t" + c.SamplesSha256 + "\t" + c.OutputSha256;
    }
    std::string text = HEADER;
    // The map hands the lines out sorted by output, whatever order the conversions came in.
    for (const auto& [output, line] : lines)
        text += line + "\n";
    try {
        TSafeFileStream file(fileName, true);
        file.Write(text.data(), static_cast<int64_t>(text.size()));
        file.Commit();
        NoteWrittenOutput(fileName);
        FlushWrittenFolders();
    } catch (const EStreamError& e) {
        throw EDataError(fileName, std::string("cannot write the manifest: ") + e.what());
    }
}

std::vector<TManifestEntry> ReadManifest(const std::string& fileName)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(fileName);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    const fs::path folder = Folder(fileName);
    std::vector<TManifestEntry> entries;
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before comments and blank lines are passed over, so that the number in an error
        // is the line's place in the file.
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        TManifestEntry entry;
        // The count is tested before the cells are touched; with any other count both names stay
        // empty, and the condition below stops at them before it reaches fields[2].
        const auto input = fields.size() == 7 ? UnescapedName(fields[0]) : std::nullopt;
        const auto output = fields.size() == 7 ? UnescapedName(fields[1]) : std::nullopt;
        unsigned long long inputBytes = 0, outputBytes = 0;
        int near = -1;
        if (!input || !output || std::sscanf(fields[2].c_str(), "%llu", &inputBytes) != 1 ||
            std::sscanf(fields[3].c_str(), "%llu", &outputBytes) != 1 || std::sscanf(fields[4].c_str(), "%d", &near) != 1 ||
            fields[5].size() != 64 || fields[6].size() != 64)
            throw EDataError(fileName, "line " + std::to_string(number) + " is not a manifest entry");
        entry.Input = *input;
        entry.Output = fs::path(*output).is_absolute() ? *output : (folder / *output).string();
        entry.InputBytes = inputBytes;
        entry.OutputBytes = outputBytes;
        entry.NEAR = near;
        entry.SamplesSha256 = fields[5];
        entry.OutputSha256 = fields[6];
        entries.push_back(std::move(entry));
    }
    return entries;
}
