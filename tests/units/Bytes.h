#pragma once
// Byte strings written as hex ("FF D8 00"), so that expected streams read as the bytes they are
// and a mismatch prints both sides in the same form.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    unsigned value = 0;
    int digits = 0;
    for (char ch : hex) {
        if (ch == ' ')
            continue;
        value = value * 16 + static_cast<unsigned>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
        if (++digits == 2) {
            bytes.push_back(static_cast<uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

inline std::string Hex(const Bytes& bytes)
{
    std::string text;
    char buffer[4];
    for (uint8_t byte : bytes) {
        std::snprintf(buffer, sizeof buffer, text.empty() ? "%02X" : " %02X", byte);
        text += buffer;
    }
    return text;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
