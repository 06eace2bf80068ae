/*
 * Reports a broken invariant by throwing, with condition, file and line in the message.
 */
#include "Errors.h"

#include "Format.h"

void AssertionFailed(const char* condition, const char* file, int line)
{
    throw EAssertionFailed(Format("Assertion failed: %s (%s, line %d)", condition, file, line));
}
