/*
 * Keeps text lines in the order they were added and reads them back by index, all together or just
 * the last.
 */
#pragma once
// A list of text lines: the codec's log.
#include <string>
#include <vector>

class TStringList {
public:
    void Add(std::string line) { FLines.push_back(std::move(line)); }
    int Count() const { return static_cast<int>(FLines.size()); }
    // A negative index converts to a huge one, so at() raises std::out_of_range for it too.
    const std::string& operator[](int index) const { return FLines.at(static_cast<size_t>(index)); }
    const std::vector<std::string>& Lines() const { return FLines; }
    std::string Last() const { return FLines.empty() ? std::string() : FLines.back(); }

private:
    std::vector<std::string> FLines;
};
