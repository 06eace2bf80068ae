#pragma once
// printf-style messages: %d and %i decimal, %x upper-case hexadecimal (%04x zero-padded),
// %s text, %% a percent sign. Arguments are ints or texts, checked at run time.
#include <initializer_list>
#include <string>
#include <variant>

using FormatArg = std::variant<long long, std::string>;

std::string FormatArgs(const char* pattern, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(const char* pattern, const Args&... args)
{
    auto convert = [](const auto& value) -> FormatArg {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_integral_v<T>)
            return static_cast<long long>(value);
        else
            return std::string(value);
    };
    return FormatArgs(pattern, {convert(args)...});
}
