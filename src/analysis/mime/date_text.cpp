/*
 * Rewrites a free-form Date header into one fixed layout, such as "Tue, 01 Jul 2003 10:52:37
 * +0200". Parsing is by token rather than by position. The first h:m[:s] token gives the time, the
 * first one- or two-digit number gives the day, and the next number gives the year. A word
 * beginning with a month abbreviation gives the month, and a ±hhmm token or a known zone name
 * gives the offset. The weekday in the output is computed from the date, and any weekday in the
 * input is ignored. If the result cannot form a real calendar date and time, an empty string is
 * returned.
 */
#include "analysis/mime/date_text.h"

#include <cstdio>
#include <cstdlib>

#include "analysis/mime/text_scan.h"

namespace sigspam {
namespace {

// Month prefixes are lower case for matching, while the capitalized names below are for output.
constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The offset is stored as it is printed, so -500 prints as "-0500".
struct NamedZone {
  const char* name;
  int offset;  // hhmm
};
constexpr NamedZone kZones[] = {{"ut", 0},     {"utc", 0},    {"gmt", 0},    {"z", 0},
                                {"est", -500}, {"edt", -400}, {"cst", -600}, {"cdt", -500},
                                {"mst", -700}, {"mdt", -600}, {"pst", -800}, {"pdt", -700}};

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of a digit run; runs longer than any date field saturate
// (hostile dates carry hundreds of digits).
int ToInt(std::string_view s) {
  int v = 0;
  // Once the value passes 100000 it stops growing: "1234567" gives 123456, which then fails every
  // range check.
  for (char c : s) v = v < 100000 ? v * 10 + (c - '0') : v;
  return v;
}

// Day of the week, 0 = Sunday (Sakamoto's method).
int Weekday(int year, int month, int day) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the previous year, so that a leap day falls at the end
  // of that year.
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap years: 2000 is one, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string CanonicalDateText(std::string_view value) {
  // Seconds and zone default to 0, so "1 Jan 2003 10:00" prints ":00 +0000". The other fields
  // start at -1, meaning not seen.
  int day = -1, month = -1, year = -1, hour = -1, minute = -1, second = 0, zone = 0;
  bool haveZone = false;
  size_t pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() &&
           (IsLinearWhiteSpace(value[pos]) || value[pos] == ',' || value[pos] == '(')) {
      // A comment is skipped up to the first ")"; nesting is not tracked.
      if (value[pos] == '(') {
        const size_t close = value.find(')', pos);
        pos = close == std::string_view::npos ? value.size() : close + 1;
      } else {
        ++pos;
      }
    }
    const size_t start = pos;
    while (pos < value.size() && !IsLinearWhiteSpace(value[pos]) && value[pos] != ',' &&
           value[pos] != '(') {
      ++pos;
    }
    const std::string_view token = value.substr(start, pos - start);
    if (token.empty()) continue;
    // Only the first time token is read; a later one falls through to the other cases.
    if (token.find(':') != std::string_view::npos && hour < 0) {
      const size_t c1 = token.find(':');
      const size_t c2 = token.find(':', c1 + 1);
      const std::string_view h = token.substr(0, c1);
      const std::string_view m =
          token.substr(c1 + 1, c2 == std::string_view::npos ? c2 : c2 - c1 - 1);
      const std::string_view s =
          c2 == std::string_view::npos ? std::string_view() : token.substr(c2 + 1);
      if (!AllDigits(h) || !AllDigits(m) || (!s.empty() && !AllDigits(s))) return std::string();
      hour = ToInt(h);
      minute = ToInt(m);
      second = s.empty() ? 0 : ToInt(s);
    } else if ((token[0] == '+' || token[0] == '-') && AllDigits(token.substr(1)) &&
               token.size() == 5 && !haveZone) {
      zone = ToInt(token.substr(1)) * (token[0] == '-' ? -1 : 1);
      haveZone = true;
    } else if (AllDigits(token)) {
      // A number of at most two digits is taken as the day if no day has been seen; any other
      // number becomes the year if none has been seen.
      if (day < 0 && token.size() <= 2) {
        day = ToInt(token);
      } else if (year < 0) {
        year = ToInt(token);
        // Short years are widened: "97" becomes 1997, "05" becomes 2005, and the three-digit "103"
        // becomes 2003.
        if (token.size() <= 2)
          year += year < 50 ? 2000 : 1900;
        else if (token.size() == 3)
          year += 1900;
      }
    } else {
      bool known = false;
      // A month matches by prefix, so "September" and "sept" both give 9.
      if (month < 0 && token.size() >= 3) {
        for (int i = 0; i < 12; ++i) {
          if (StartsWithIgnoreCase(token, kMonths[i])) {
            month = i + 1;
            known = true;
            break;
          }
        }
      }
      // A word that is neither a month nor a zone, such as a weekday name, is ignored.
      if (!known && !haveZone) {
        for (const NamedZone& z : kZones) {
          if (EqualsIgnoreCase(token, z.name)) {
            zone = z.offset;
            haveZone = true;
            break;
          }
        }
      }
    }
  }
  // A missing day, month, year or time rejects the date, as does an out-of-range time; a second of
  // 60 is allowed.
  if (day < 1 || month < 1 || year < 0 || hour < 0 || hour > 23 || minute > 59 || second > 60) {
    return std::string();
  }
  // Rejects impossible days, such as 30 Feb, or 29 Feb 1900.
  if (day > DaysInMonth(year, month)) return std::string();
  char text[64];
  const int absZone = zone < 0 ? -zone : zone;
  // The day, year and time are zero-padded, and the zone is printed as a sign followed by four
  // digits of hhmm.
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d %c%04d",
                kDayNames[Weekday(year, month, day)], day, kMonthNames[month - 1], year, hour,
                minute, second, zone < 0 ? '-' : '+', absZone);
  return text;
}

}  // namespace sigspam
