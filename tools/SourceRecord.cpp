/*
 * Builds, writes as text, parses and compares the records that tie an output to its source.
 * RecordOfSource makes a record from a file's status, and RecordSegment wraps its text for a .jls
 * stream. In the other direction RecordOfOutput reads the start of an output and finds the text in
 * a segment or in the image's text entries, and FromText parses it. Text and FromText must
 * therefore change together.
 */
#include "SourceRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <jls/jls.h>

#include "FileIO.h"
#include "ImageFile.h"
#include "Sha256.h"
#include "ToolErrors.h"

namespace {

constexpr int APP9 = 0xE9;
// The segment's contents start with this identifier and its NUL, as APPn segments do.
constexpr char SEGMENT_ID[] = "JLS-SOURCE";
// Headers and the record lie well within this.
constexpr size_t RECORD_READ_BYTES = 64 * 1024;

}  // namespace

std::string EscapedName(const std::string& name)
{
    std::string out;
    for (const char character : name) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; as unsigned they pass unchanged, so UTF-8 names stay readable. A name "a%b"
        // becomes "a%25b".
        const auto c = static_cast<unsigned char>(character);
        if (c < 0x20 || c == 0x7F || c == '%') {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> UnescapedName(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        // Both digits must lie inside the text: in "a%41" the index is 1 and 3 is still below the
        // size 4, while "a%4" is refused.
        if (i + 2 >= text.size() || std::sscanf(text.c_str() + i + 1, "%2X", &value) != 1)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

namespace {

// Returns fewer bytes for a shorter file and none when it cannot be opened. A read error counts as
// the end, so what was read before it is still used.
std::vector<uint8_t> ReadStart(const std::string& fileName)
{
    std::vector<uint8_t> bytes(RECORD_READ_BYTES);
    const int descriptor = OpenForReading(fileName);
    if (descriptor < 0)
        return {};
    size_t done = 0;
    while (done < bytes.size()) {
        const int64_t n = ReadSome(descriptor, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    CloseFile(descriptor);
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::string TSourceRecord::Text() const
{
    char time[48];
    // The nine-digit padding keeps the fraction's value: 5 nanoseconds print as ".000000005" and
    // FromText reads 5 again. The name comes last because it may contain spaces.
    std::snprintf(time, sizeof time, "%lld.%09lld", static_cast<long long>(Seconds),
                  static_cast<long long>(Nanoseconds));
    return std::to_string(Size) + " " + time + " " + (Sha256.empty() ? "-" : Sha256) + " " + EscapedName(Name);
}

std::optional<TSourceRecord> TSourceRecord::FromText(const std::string& text)
{
    TSourceRecord record;
    unsigned long long size = 0;
    long long seconds = 0, nanoseconds = 0;
    char sha[65] = {};
    int consumed = 0;
    // sscanf does not count %n among its 4 results, so consumed is checked separately; it marks
    // where the name starts. The width 64 leaves room in sha for the terminating NUL.
    if (std::sscanf(text.c_str(), "%llu %lld.%9lld %64s %n", &size, &seconds, &nanoseconds, sha, &consumed) != 4 ||
        consumed == 0 || static_cast<size_t>(consumed) > text.size())
        return std::nullopt;
    const auto name = UnescapedName(text.substr(static_cast<size_t>(consumed)));
    if (!name || name->empty())
        return std::nullopt;
    record.Name = *name;
    record.Size = size;
    record.Seconds = seconds;
    record.Nanoseconds = nanoseconds;
    record.Sha256 = std::string(sha) == "-" ? "" : sha;
    return record;
}

// Not symmetric: this record's checksum decides. If it has one and other has none, they differ; if
// it has none, other's checksum is ignored.
bool TSourceRecord::SameSourceAs(const TSourceRecord& other) const
{
    if (Name != other.Name)
        return false;
    if (!Sha256.empty())
        return Sha256 == other.Sha256;
    return Size == other.Size && Seconds == other.Seconds && Nanoseconds == other.Nanoseconds;
}

TSourceRecord RecordOfSource(const std::string& fileName, const TFileStatus& status, bool checksum)
{
    TSourceRecord record;
    const size_t slash = fileName.rfind('/');
    record.Name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    record.Size = static_cast<uint64_t>(status.Size);
    record.Seconds = status.ModifiedSeconds;
    record.Nanoseconds = status.ModifiedNanoseconds;
    if (checksum) {
        const std::vector<uint8_t> bytes = ReadWholeFile(fileName);
        record.Sha256 = Sha256Hex(bytes.data(), bytes.size());
    }
    return record;
}

std::optional<TSourceRecord> RecordOfStream(const uint8_t* data, size_t size)
{
    std::vector<jls_segment> segments(64);
    size_t count = 0;
    jls_list_segments(data, size, segments.data(), segments.size(), &count);
    // count may exceed the room given, so only the entries in the array are kept; a record after
    // the first 64 segments is not found.
    segments.resize(std::min(count, segments.size()));
    // The size must exceed 11, the identifier with its NUL, so that some text follows. The first
    // matching segment decides, even when its text does not parse.
    for (const auto& segment : segments)
        if (segment.marker == APP9 && segment.size > sizeof SEGMENT_ID &&
            std::memcmp(segment.data, SEGMENT_ID, sizeof SEGMENT_ID) == 0)
            return TSourceRecord::FromText(std::string(reinterpret_cast<const char*>(segment.data) + sizeof SEGMENT_ID,
                                                       segment.size - sizeof SEGMENT_ID));
    return std::nullopt;
}

std::optional<TSourceRecord> RecordOfOutput(const std::string& fileName)
{
    const std::vector<uint8_t> bytes = ReadStart(fileName);
    // FF D8 is the SOI marker of a JPEG-LS stream; anything else, including an empty read, is
    // searched as an image file.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return RecordOfStream(bytes.data(), bytes.size());
    for (const auto& text : ReadImageText(bytes.data(), bytes.size()))
        if (text.Keyword == SOURCE_KEYWORD)
            return TSourceRecord::FromText(text.Text);
    return std::nullopt;
}

TStreamSegment RecordSegment(const TSourceRecord& record)
{
    // The explicit length keeps the NUL, which RecordOfStream compares as part of the identifier.
    std::string contents(SEGMENT_ID, sizeof SEGMENT_ID);
    contents += record.Text();
    return {APP9, std::vector<uint8_t>(contents.begin(), contents.end())};
}
