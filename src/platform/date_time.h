// Date and time stand-ins: the clock in seconds of local time since midnight, 1 January 1904,
// and the locale's short date and time texts (counted Mac OS Roman strings).
//
// The clock and the locale whose date and time forms are used can both be set by a host or a
// test, so that a stamp is reproducible. By default the clock is the system's and the locale is
// the user's (LC_ALL, LC_TIME or LANG, as the C library reads them), without changing the
// process's own locale.
#pragma once
#include <cstdint>

constexpr int64_t kSecondsFrom1904To1970 = 2082844800;  // 24107 days

// The current local time, in seconds since 1904-01-01 00:00:00.
void GetDateTime(int64_t* secs);
// The date of secs in the locale's short form ("%x": 03/05/24 in the C locale).
void ShortDateString(int64_t secs, unsigned char* result);
// The time of secs in the locale's form; with seconds "%X" (14:07:09 in the C locale), without
// them hours and minutes ("%H:%M").
void TimeString(int64_t secs, bool wantSeconds, unsigned char* result);

// ---- the host's and tests' side -------------------------------------------------------------
// Makes clock the source of GetDateTime (local seconds since 1904); null restores the system's.
void PlatformSetClock(int64_t (*clock)());
// Uses the named locale's date and time forms ("C", "de_DE.UTF-8"); null restores the user's.
// A name the C library does not know falls back to "C".
void PlatformSetTimeLocale(const char* name);
