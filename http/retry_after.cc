#include "http/retry_after.h"

#include <array>

namespace zorvane {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Take(char c) {
    if (text_.empty() || text_.front() != c) return false;
    text_.remove_prefix(1);
    return true;
  }
  bool TakeBlanks() {
    bool any = false;
    while (Take(' ')) any = true;
    return any;
  }
  // Exactly `digits` decimal digits, or 1 to `digits` when `upTo` is set.
  std::optional<int> Number(int digits, bool upTo = false) {
    int value = 0;
    int n = 0;
    while (n < digits && !text_.empty() && text_.front() >= '0' && text_.front() <= '9') {
      value = value * 10 + (text_.front() - '0');
      text_.remove_prefix(1);
      ++n;
    }
    if (n == 0 || (!upTo && n != digits)) return std::nullopt;
    return value;
  }
  // One of `names` (three letters each, exact case); its index.
  template <std::size_t N>
  std::optional<int> Name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (text_.substr(0, names[i].size()) == names[i]) {
        text_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }
  // Letters up to the next non-letter.
  std::string_view Word() {
    std::size_t n = 0;
    while (n < text_.size() && ((text_[n] >= 'a' && text_[n] <= 'z') ||
                                (text_[n] >= 'A' && text_[n] <= 'Z'))) {
      ++n;
    }
    std::string_view word = text_.substr(0, n);
    text_.remove_prefix(n);
    return word;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                   "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

bool TimeOfDay(Reader& r, int* h, int* m, int* s) {
  std::optional<int> hh = r.Number(2);
  if (!hh || !r.Take(':')) return false;
  std::optional<int> mm = r.Number(2);
  if (!mm || !r.Take(':')) return false;
  std::optional<int> ss = r.Number(2);
  if (!ss) return false;
  *h = *hh;
  *m = *mm;
  *s = *ss;
  return true;
}

std::optional<std::int64_t> Seconds(std::int64_t year, int month, int day, int h, int m, int s) {
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1]) return std::nullopt;
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + h * 3600 + m * 60 + s;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> FixDate(std::string_view text) {
  Reader r(text);
  int h, m, s;
  if (!r.Name(kDays) || !r.Take(',') || !r.Take(' ')) return std::nullopt;
  std::optional<int> day = r.Number(2);
  if (!day || !r.Take(' ')) return std::nullopt;
  std::optional<int> month = r.Name(kMonths);
  if (!month || !r.Take(' ')) return std::nullopt;
  std::optional<int> year = r.Number(4);
  if (!year || !r.Take(' ') || !TimeOfDay(r, &h, &m, &s)) return std::nullopt;
  if (!r.Take(' ') || r.Word() != "GMT" || !r.AtEnd()) return std::nullopt;
  return Seconds(*year, *month + 1, *day, h, m, s);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years
// ahead of `now` lies in the past century (RFC 9110, 5.6.7).
std::optional<std::int64_t> Rfc850Date(std::string_view text, std::int64_t now) {
  Reader r(text);
  int h, m, s;
  std::string_view weekday = r.Word();
  bool known = false;
  for (std::string_view d : kLongDays) known = known || d == weekday;
  if (!known || !r.Take(',') || !r.Take(' ')) return std::nullopt;
  std::optional<int> day = r.Number(2);
  if (!day || !r.Take('-')) return std::nullopt;
  std::optional<int> month = r.Name(kMonths);
  if (!month || !r.Take('-')) return std::nullopt;
  std::optional<int> yy = r.Number(2);
  if (!yy || !r.Take(' ') || !TimeOfDay(r, &h, &m, &s)) return std::nullopt;
  if (!r.Take(' ') || r.Word() != "GMT" || !r.AtEnd()) return std::nullopt;
  const std::int64_t nowYear = 1970 + now / 31556952;  // close enough for a century's choice
  std::int64_t year = nowYear - nowYear % 100 + *yy;
  if (year > nowYear + 50) year -= 100;
  return Seconds(year, *month + 1, *day, h, m, s);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> AsctimeDate(std::string_view text) {
  Reader r(text);
  int h, m, s;
  if (!r.Name(kDays) || !r.Take(' ')) return std::nullopt;
  std::optional<int> month = r.Name(kMonths);
  if (!month || !r.Take(' ')) return std::nullopt;
  r.Take(' ');
  std::optional<int> day = r.Number(2, true);
  if (!day || !r.Take(' ') || !TimeOfDay(r, &h, &m, &s) || !r.Take(' ')) return std::nullopt;
  std::optional<int> year = r.Number(4);
  if (!year || !r.AtEnd()) return std::nullopt;
  return Seconds(*year, *month + 1, *day, h, m, s);
}

}  // namespace

std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::int64_t now) {
  if (!value.empty() && value.front() >= '0' && value.front() <= '9') {
    std::int64_t seconds = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      // Anything past a year is as good as for ever; no overflow.
      if (seconds < 366LL * 86400) seconds = seconds * 10 + (c - '0');
    }
    return seconds;
  }
  std::optional<std::int64_t> when = FixDate(value);
  if (!when) when = Rfc850Date(value, now);
  if (!when) when = AsctimeDate(value);
  if (!when) return std::nullopt;
  return *when > now ? *when - now : 0;
}

}  // namespace zorvane
