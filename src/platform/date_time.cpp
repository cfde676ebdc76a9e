// The clock and the date and time texts over the C library: localtime_r for the clock,
// strftime_l in a locale object of our own for the texts (the process's locale stays as the host
// set it), and the UTF-8 result turned into Mac OS Roman at this edge.
#include "platform/date_time.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>

#include "platform/text_encoding.h"

namespace {

int64_t (*gClock)() = nullptr;
std::string gLocaleName;       // empty: the user's
locale_t gLocale = (locale_t)0;
bool gLocaleMade = false;

int64_t SystemClock() {
  time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return int64_t(now) + kSecondsFrom1904To1970;
  return int64_t(timegm(&local)) + kSecondsFrom1904To1970;
}

locale_t TimeLocale() {
  if (!gLocaleMade) {
    const char* name = gLocaleName.empty() ? "" : gLocaleName.c_str();
    gLocale = newlocale(LC_TIME_MASK, name, (locale_t)0);
    if (gLocale == (locale_t)0) gLocale = newlocale(LC_TIME_MASK, "C", (locale_t)0);
    gLocaleMade = true;
  }
  return gLocale;
}

// Frees the locale object when the program ends or the library holding this copy of the
// platform is unloaded (a plug-in carries its own copy, and a host may load it many times).
__attribute__((destructor)) void ReleaseTimeLocale() {
  if (gLocaleMade && gLocale != (locale_t)0) freelocale(gLocale);
  gLocale = (locale_t)0;
  gLocaleMade = false;
}

// The broken-down form of local seconds since 1904 (no time zone: they are local already).
struct tm BrokenDown(int64_t secs) {
  time_t t = time_t(secs - kSecondsFrom1904To1970);
  struct tm out;
  std::memset(&out, 0, sizeof out);
  gmtime_r(&t, &out);
  return out;
}

// Formats secs with a strftime format into a counted Mac OS Roman string.
void Format(int64_t secs, const char* format, unsigned char* result) {
  result[0] = 0;
  struct tm when = BrokenDown(secs);
  char utf8[256];
  locale_t loc = TimeLocale();
  size_t n = loc != (locale_t)0 ? strftime_l(utf8, sizeof utf8, format, &when, loc)
                                : strftime(utf8, sizeof utf8, format, &when);
  if (n == 0) return;
  long len = UTF8ToMacRoman(utf8, result + 1, 255);
  if (len < 0) {
    // Not UTF-8 (a locale of another encoding): keep the ASCII characters, "?" for the rest.
    len = long(n > 255 ? 255 : n);
    for (long i = 0; i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      result[1 + i] = c < 0x80 ? c : '?';
    }
  }
  result[0] = static_cast<unsigned char>(len);
}

}  // namespace

void GetDateTime(int64_t* secs) {
  if (secs) *secs = gClock ? gClock() : SystemClock();
}

void ShortDateString(int64_t secs, unsigned char* result) {
  if (result) Format(secs, "%x", result);
}

void TimeString(int64_t secs, bool wantSeconds, unsigned char* result) {
  if (result) Format(secs, wantSeconds ? "%X" : "%H:%M", result);
}

void PlatformSetClock(int64_t (*clock)()) { gClock = clock; }

void PlatformSetTimeLocale(const char* name) {
  if (gLocaleMade && gLocale != (locale_t)0) freelocale(gLocale);
  gLocale = (locale_t)0;
  gLocaleMade = false;
  gLocaleName = name ? name : "";
}
