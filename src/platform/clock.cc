// The system clock in local time.
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace dw {

namespace {

// The fields and the nanoseconds come from one clock reading, so the fraction belongs to the same
// second.
std::tm localNow(long* nanoseconds = nullptr) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  if (nanoseconds) *nanoseconds = ts.tv_nsec;
  return tm;
}

}  // namespace

std::string currentDate() {
  std::tm tm = localNow();
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900: 2, 5 and 124 give "03-05-2024".
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday,
                (tm.tm_year + 1900) % 10000);
  return text;
}

std::string currentTime() {
  std::tm tm = localNow();
  char text[32];
  // A leap second's 60 is shown as 59.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min,
                tm.tm_sec > 59 ? 59 : tm.tm_sec);
  return text;
}

float secondsSinceMidnight() {
  long ns = 0;
  std::tm tm = localNow(&ns);
  double seconds = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + ns / 1e9;
  // From 65536 up a float steps by 1/128 second, so 23:59:59.999 rounds to 86400.
  return static_cast<float>(seconds);
}

std::int64_t epochSeconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

}  // namespace dw
