/*
 * Expands a printf-like pattern from string or integer arguments taken in order. A conversion with
 * no argument left prints a placeholder, and surplus arguments are ignored.
 */
#include "Format.h"

#include <cstdio>

std::string FormatArgs(const char* pattern, std::initializer_list<FormatArg> args)
{
    std::string out;
    auto next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        bool zeroPad = false;
        int width = 0;
        if (*p == '0') {
            zeroPad = true;
            ++p;
        }
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        const char conversion = *p;
        // A pattern ending inside a conversion stops here, before the loop's ++p could step past
        // the terminator.
        if (conversion == '\0')
            break;
        if (next == args.end()) {
            out += "<?>";
            continue;
        }
        const FormatArg& arg = *next++;
        std::string text;
        if (conversion == 's') {
            text = std::holds_alternative<std::string>(arg) ? std::get<std::string>(arg)
                                                            : std::to_string(std::get<long long>(arg));
        } else {
            // A string given to a numeric conversion prints as 0.
            long long value = std::holds_alternative<long long>(arg) ? std::get<long long>(arg) : 0;
            char buffer[32];
            // Both letters give upper-case hex of the low 32 bits, so -1 prints as FFFFFFFF.
            if (conversion == 'x' || conversion == 'X')
                std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value) & 0xFFFFFFFFull);
            else
                std::snprintf(buffer, sizeof buffer, "%lld", value);
            text = buffer;
        }
        // Zeros go after a leading minus sign, so -5 under %04d becomes -005; spaces go in front
        // of it.
        if (static_cast<int>(text.size()) < width)
            text.insert(text[0] == '-' && zeroPad ? 1 : 0, static_cast<size_t>(width) - text.size(), zeroPad ? '0' : ' ');
        out += text;
    }
    return out;
}
