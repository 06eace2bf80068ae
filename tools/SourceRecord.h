#pragma once
// What a batch output records of the source it was made from: the source's name, size,
// modification time and, when asked, its SHA-256. An output carries it in an APP9 segment
// ("JLS-SOURCE") of a .jls, a tEXt chunk of a PNG, or a header comment of a PNM, all with the
// keyword "jls-source". Within and across runs it tells an output of this source from one of
// another source of the same stem, and a finished output from one of an older version of it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StreamMetadata.h"
#include "platform/System.h"

struct TSourceRecord {
    // The file name without its folders, as mirrored outputs keep the folders.
    std::string Name;
    uint64_t Size = 0;
    int64_t Seconds = 0;
    int64_t Nanoseconds = 0;
    // Empty unless a checksum was asked for.
    std::string Sha256;

    // "SIZE SECONDS.NANOSECONDS SHA256|- NAME", control characters and '%' in the name as
    // %XX.
    std::string Text() const;
    static std::optional<TSourceRecord> FromText(const std::string& text);
    // Same name, and the same checksum when this record has one, else the same size and time.
    bool SameSourceAs(const TSourceRecord& other) const;
};

constexpr char SOURCE_KEYWORD[] = "jls-source";

// Names and paths in one-line records: control characters and '%' as %XX.
std::string EscapedName(const std::string& name);
std::optional<std::string> UnescapedName(const std::string& text);

// The record of the file as it is now; with checksum, its SHA-256 read from the file.
TSourceRecord RecordOfSource(const std::string& fileName, const TFileStatus& status, bool checksum);

// The record an output carries, read from its first bytes; empty when it has none or cannot be
// read.
std::optional<TSourceRecord> RecordOfOutput(const std::string& fileName);

// The record among a stream's segments.
std::optional<TSourceRecord> RecordOfStream(const uint8_t* data, size_t size);

// The APP9 segment of the record, to insert after a stream's SOI.
TStreamSegment RecordSegment(const TSourceRecord& record);
