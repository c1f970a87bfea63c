/*
 * Parses HTTP dates in three fixed forms, and the looser cookie date, into seconds since 1970, and
 * formats seconds back into the fixed form. For each HTTP form, ParseHttpDate makes a fresh Reader
 * cursor that must use up the whole text, and the first form that matches wins. Cookie dates are
 * first split into tokens on delimiter bytes, and each token is offered in turn to the time, day,
 * month and year readers. Both parsers end in Compose, which checks the calendar and converts
 * through DaysFromCivil, while FormatHttpDate runs the inverse civil computation.
 */
#include "http/http_date.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace zorvane {
namespace {

// Weekday names start at Monday, so index 3 is Thursday, which FormatHttpDate's weekday formula
// relies on; month indexes are zero-based, as Compose expects.
constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Compares byte by byte, ignoring ASCII case; a text cut short by substr has a different length
// and never matches.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Reads what the pattern asks for from the text, all of it: 'D' a digit,
// ' ' a space or (for asctime's day) a space or a digit as told by the
// caller, anything else itself. A cursor over the text.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool Literal(std::string_view s) {
    // at_ never passes the text's end, so substr only shortens here, and a literal that runs past
    // the end compares unequal.
    if (text_.substr(at_, s.size()) != s) return false;
    at_ += s.size();
    return true;
  }
  // Exactly n digits.
  bool Number(int n, int* value) {
    *value = 0;
    // On failure, *value keeps the digits read so far, and callers drop the whole parse.
    for (int i = 0; i < n; ++i) {
      if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_]))) {
        return false;
      }
      *value = *value * 10 + (text_[at_++] - '0');
    }
    return true;
  }
  // One of the names, whole.
  template <size_t N>
  bool Name(const std::array<const char*, N>& names, int* index) {
    // Names are tried in order and the first whole-word match wins; a match followed by a letter
    // is skipped, so "Monday" fails against kDays instead of leaving "day" unread.
    for (size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      if (SameLetters(text_.substr(at_, name.size()), name)) {
        const size_t end = at_ + name.size();
        // "Mon" must not be taken from "Monday".
        if (end < text_.size() && std::isalpha(static_cast<unsigned char>(text_[end]))) continue;
        at_ = end;
        *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool Space() { return Literal(" "); }
  bool AtEnd() const { return at_ == text_.size(); }
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void Skip() { ++at_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int year, int month) {
  constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month is zero-based here, so 1 is February.
  return month == 1 && IsLeap(year) ? 29 : kDaysIn[month];
}

// Days from 1970-01-01 to the date (month 1..12): the civil-calendar count.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as the end of the year before, so a leap day falls last. Worked for
  // 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> Compose(int year, int month, int day, int hour, int minute,
                                    int second) {
  // month is 0..11 here, while DaysFromCivil takes 1..12; hour, minute and second come only from
  // digit readers, so they are never negative.
  if (year < 1 || month < 0 || month > 11 || day < 1 || day > DaysIn(year, month) ||
      hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  // A leap second is read as :59 of the same minute.
  if (second == 60) second = 59;
  // Worked example, "Sun, 06 Nov 1994 08:49:37 GMT": 9075 days times 86400, plus 31777 seconds,
  // gives 784111777.
  return DaysFromCivil(year, month + 1, day) * 86400 + hour * 3600 + minute * 60 + second;
}

bool Time(Reader& r, int* h, int* m, int* s) {
  return r.Number(2, h) && r.Literal(":") && r.Number(2, m) && r.Literal(":") && r.Number(2, s);
}

}  // namespace

std::optional<std::int64_t> ParseHttpDate(std::string_view text,
                                          std::optional<std::int64_t> now) {
  int weekday, day, month, year, hour, minute, second;
  {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    Reader r(text);
    if (r.Name(kDays, &weekday) && r.Literal(", ") && r.Number(2, &day) && r.Space() &&
        r.Name(kMonths, &month) && r.Space() && r.Number(4, &year) && r.Space() &&
        Time(r, &hour, &minute, &second) && r.Literal(" GMT") && r.AtEnd()) {
      return Compose(year, month, day, hour, minute, second);
    }
  }
  {
    // rfc850-date: "Sunday, 06-Nov-94 08:49:37 GMT"
    Reader r(text);
    if (r.Name(kLongDays, &weekday) && r.Literal(", ") && r.Number(2, &day) && r.Literal("-") &&
        r.Name(kMonths, &month) && r.Literal("-") && r.Number(2, &year) && r.Space() &&
        Time(r, &hour, &minute, &second) && r.Literal(" GMT") && r.AtEnd()) {
      // Without `now`, 70-99 map to 19xx and 00-69 to 20xx.
      int fullYear = year < 70 ? 2000 + year : 1900 + year;
      if (now) {
        // The year of `now`, near enough for a choice of century.
        const std::int64_t nowYear = 1970 + *now / 31556952;
        std::int64_t candidate = nowYear - nowYear % 100 + year;
        // With `now` in 2024 and "94": the candidate 2094 is past 2074, so it becomes 1994; "30"
        // stays 2030.
        if (candidate > nowYear + 50) candidate -= 100;
        if (candidate < 1 || candidate > 9999) return std::nullopt;
        fullYear = static_cast<int>(candidate);
      }
      return Compose(fullYear, month, day, hour, minute, second);
    }
  }
  {
    // asctime-date: "Sun Nov  6 08:49:37 1994" (a day below 10 after a space)
    Reader r(text);
    if (r.Name(kDays, &weekday) && r.Space() && r.Name(kMonths, &month) && r.Space()) {
      bool dayRead = false;
      // A space where the day should start means a one-digit day padded by that space; otherwise
      // exactly two digits are read.
      if (r.Peek() == ' ') {
        r.Skip();
        dayRead = r.Number(1, &day);
      } else {
        dayRead = r.Number(2, &day);
      }
      // Unlike the other two forms, asctime has no " GMT" suffix and puts the year last.
      if (dayRead && r.Space() && Time(r, &hour, &minute, &second) && r.Space() &&
          r.Number(4, &year) && r.AtEnd()) {
        return Compose(year, month, day, hour, minute, second);
      }
    }
  }
  return std::nullopt;
}

namespace {

// RFC 6265's delimiter: every byte of 0x09, 0x20-0x2F, 0x3B-0x40, 0x5B-0x60
// and 0x7B-0x7E; all others (digits, letters, controls, 0x80 and up) are
// token bytes.
bool CookieDateDelimiter(unsigned char c) {
  // ':' (0x3A) and the digits are not delimiters, so "10:18:14" stays one token.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// min..max digits at `at`, not followed by another digit; advances `at`.
bool Digits(std::string_view token, size_t& at, size_t min, size_t max, int* value) {
  size_t n = 0;
  *value = 0;
  // Reading stops after max digits, and the check below then fails if a digit follows, so "2021"
  // is refused as a 1..2-digit day.
  while (at < token.size() && Digit(token[at]) && n < max) {
    *value = *value * 10 + (token[at++] - '0');
    ++n;
  }
  return n >= min && (at == token.size() || !Digit(token[at]));
}

// time = hms-time ( non-digit *OCTET ), hms-time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT
bool CookieTime(std::string_view token, int* h, int* m, int* s) {
  size_t at = 0;
  // "10:18:14" passes and so does "10:18:14Z", but "9" fails at the first colon check.
  return Digits(token, at, 1, 2, h) && at < token.size() && token[at++] == ':' &&
         Digits(token, at, 1, 2, m) && at < token.size() && token[at++] == ':' &&
         Digits(token, at, 1, 2, s);
}

// min..max digits opening the token, not followed by another digit.
bool LeadingNumber(std::string_view token, size_t min, size_t max, int* value) {
  size_t at = 0;
  return Digits(token, at, min, max, value);
}

// A token opening with a month's three letters, in any case ("june", "Jun.").
bool MonthOf(std::string_view token, int* month) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    // Only the first three bytes are compared, and a token shorter than three bytes never matches.
    if (SameLetters(token.substr(0, 3), kMonths[i])) {
      *month = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> ParseCookieDate(std::string_view text) {
  bool timeFound = false, dayFound = false, monthFound = false, yearFound = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t at = 0;
  // Worked example, "Wed, 09-Jun-2021 10:18:14 GMT": the tokens are Wed (nothing), 09 (day), Jun
  // (month 5), 2021 (year, since four digits fail the day reader), 10:18:14 (time) and GMT
  // (nothing).
  while (at < text.size()) {
    while (at < text.size() && CookieDateDelimiter(static_cast<unsigned char>(text[at]))) ++at;
    const size_t start = at;
    while (at < text.size() && !CookieDateDelimiter(static_cast<unsigned char>(text[at]))) ++at;
    const std::string_view token = text.substr(start, at - start);
    // After the delimiters are skipped, a token is empty only at the text's end.
    if (token.empty()) break;
    // Each kind is taken once and the order of the tests decides ties: once a day is found, a
    // later "21" goes to the year.
    if (!timeFound && CookieTime(token, &hour, &minute, &second)) {
      timeFound = true;
    } else if (!dayFound && LeadingNumber(token, 1, 2, &day)) {
      dayFound = true;
    } else if (!monthFound && MonthOf(token, &month)) {
      monthFound = true;
    } else if (!yearFound && LeadingNumber(token, 2, 4, &year)) {
      yearFound = true;
    }
  }
  // A three-digit year such as 100 is left unchanged and then fails the 1601 bound.
  if (yearFound && year >= 70 && year <= 99) year += 1900;
  if (yearFound && year >= 0 && year <= 69) year += 2000;
  if (!timeFound || !dayFound || !monthFound || !yearFound || day < 1 || day > 31 ||
      year < 1601 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return Compose(year, month, day, hour, minute, second);
}

std::string FormatHttpDate(std::int64_t seconds) {
  // Division rounds toward zero, so a negative remainder is moved into the day before: -1 gives
  // days -1 and rest 86399, which is 1969-12-31 23:59:59.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Civil date from days since 1970 (the inverse of DaysFromCivil).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  // 1970-01-01 was a Thursday (index 3 from Monday).
  const int weekday = static_cast<int>(((days % 7) + 7 + 3) % 7);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[weekday], day,
                kMonths[month - 1], static_cast<long long>(year), static_cast<int>(rest / 3600),
                static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60));
  return text;
}

}  // namespace zorvane
