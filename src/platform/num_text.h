// Number text stand-in: a signed 32-bit integer as a counted decimal string, the text
// utilities' NumToString.
#pragma once
#include <cstdint>

#include "platform/types.h"

// The value in decimal into s: a leading "-" for negatives, no blanks or leading zeros.
void NumToString(int32_t value, Str255 s);
