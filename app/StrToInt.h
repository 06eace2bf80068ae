#pragma once
// Text to integer for the Options dialog's edits.
#include <QString>
#include <cstdint>
#include <stdexcept>

// A text that is not an integer.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// Accepts a decimal integer with an optional sign in the 32-bit signed range, nothing else
// (no blanks, no hexadecimal); raises EConvertError quoting the text otherwise.
int32_t StrToInt(const QString& text);
