/*
 * Reads a decimal integer digit by digit into a 64-bit magnitude, applies the sign at the end and
 * throws EConvertError for any other text.
 */
#include "StrToInt.h"

int32_t StrToInt(const QString& text)
{
    auto refuse = [&text]() {
        return EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    };
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == u'-';
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+'))
        ++i;
    // Catches the empty text and a sign with nothing after it.
    if (i == text.size())
        throw refuse();
    // The magnitude of the most negative value is one more than the largest positive one.
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            throw refuse();
        magnitude = magnitude * 10 + (c - u'0');
        // Testing after each digit keeps the magnitude small, so even a very long run of digits
        // cannot overflow 64 bits.
        if (magnitude > limit)
            throw refuse();
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}
