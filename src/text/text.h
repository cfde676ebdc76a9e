// The text subsystem in one include: counted and zero-terminated strings, the real-number
// format, the value writers, the number parsers and the value readers.
#pragma once
#include "text/number_parsing.h"
#include "text/real_format.h"
#include "text/strings.h"
#include "text/value_readers.h"
#include "text/value_writers.h"
