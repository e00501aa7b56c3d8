/*
 * Implements the run-time's text, number, date-time and path helpers on top of the C library and
 * POSIX calls. Both integer widths go through one template scanner, ScanInt; the Try forms wrap
 * it, the Str forms raise EConvertError on failure, and the Def forms substitute a default. Dates
 * move between the double TDateTime and a TTimeStamp of whole days plus milliseconds, and
 * DecodeDate, DecodeTime, DayOfWeek and FormatDateTime all go through DateTimeToTimeStamp. Path
 * helpers work on strings split at PathDelim, and a few wrap stat, mkdir, rmdir, unlink and
 * rename. The command line sits in a function-local vector that SetCommandLine fills; ParamCount
 * and ParamStr above 0 read it, so it must be set before they report anything.
 */
#include "platform/runtime/SysUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

// ---- text ----

std::string Trim(const std::string& s)
{
  return TrimLeft(TrimRight(s));
}

std::string TrimLeft(const std::string& s)
{
  size_t i = 0;
  // The unsigned cast keeps bytes 0x80 and above from comparing as negative, so only control bytes
  // and the space are dropped.
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ')
    ++i;
  return s.substr(i);
}

std::string TrimRight(const std::string& s)
{
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ')
    --n;
  return s.substr(0, n);
}

static char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
static char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string UpperCase(const std::string& s)
{
  std::string out = s;
  for (char& c : out)
    c = AsciiUpper(c);
  return out;
}

std::string LowerCase(const std::string& s)
{
  std::string out = s;
  for (char& c : out)
    c = AsciiLower(c);
  return out;
}

int CompareText(const std::string& a, const std::string& b)
{
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Both bytes are upper-cased before comparing, so the result is the difference of the folded
    // bytes: "a" against "B" gives 'A' - 'B' = -1.
    int ca = static_cast<unsigned char>(AsciiUpper(a[i]));
    int cb = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (ca != cb)
      return ca - cb;
  }
  // When one string is a prefix of the other, the shorter sorts first.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(const std::string& a, const std::string& b)
{
  // The length test lets strings of different lengths fail without a scan; equal lengths then only
  // need the folded bytes to match.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareStr(const std::string& a, const std::string& b)
{
  int r = a.compare(b);
  // std::string::compare may return any sign-bearing magnitude, so it is narrowed to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string StringOfChar(char c, int count)
{
  // A zero or negative count gives an empty string instead of a huge size_t length.
  return count > 0 ? std::string(static_cast<size_t>(count), c) : std::string();
}

std::string Format(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  // A va_list can be walked only once, so the sizing pass uses a copy and the real pass uses the
  // original.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A negative result (an encoding error) or zero leaves the output empty; otherwise one extra
  // byte holds vsnprintf's terminating null, and the final resize cuts it off.
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

// ---- integers ----

// One scanner for both widths: maxPositive is the largest decimal magnitude of a positive value,
// hexBits the width that hexadecimal digits fill (the result is that many bits, taken as signed).
template <typename T>
static size_t ScanInt(const std::string& s, T& value, uint64_t maxPositive, int hexBits)
{
  // Leading spaces and tabs, a sign, then "$", "x", "X" or "0x" choose hexadecimal; digits are
  // added until one would overflow. The return is 0 when every byte was used, else the 1-based
  // position of the first unused byte: "12a" leaves value 12 and returns 3, and an empty or
  // blank-only text returns one past its end.
  value = 0;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  uint64_t acc = 0;
  bool any = false;
  // For 32 bits hexLimit is 0xFFFFFFFF, so "$FFFFFFFF" takes 8 digits (the 8th is accepted because
  // acc 0x0FFFFFFF is not above hexLimit >> 4) and, cast to int32_t, becomes -1; a 9th digit stops
  // the scan.
  const uint64_t hexLimit = hexBits >= 64 ? ~uint64_t(0) : ((uint64_t(1) << hexBits) - 1);
  for (; i < n; ++i) {
    char c = s[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    uint64_t next;
    if (hex) {
      if (acc > (hexLimit >> 4))
        break;  // one more digit would not fit
      next = (acc << 4) | static_cast<uint64_t>(digit);
    } else {
      // A negative number may reach one more than maxPositive, so "-2147483648" fits while
      // "2147483648" stops before its last digit, because 214748364 > (2147483647 - 8) / 10.
      uint64_t limit = negative ? maxPositive + 1 : maxPositive;
      if (acc > (limit - static_cast<uint64_t>(digit)) / 10)
        break;
      next = acc * 10 + static_cast<uint64_t>(digit);
    }
    acc = next;
    any = true;
    // Keep the value read so far, so that a caller who stops at a bad byte has it.
    if (hex) {
      T v = static_cast<T>(acc);
      // Negation is done in the unsigned type so that the magnitude maxPositive + 1 wraps to the
      // smallest signed value without signed overflow.
      value = negative ? static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(v)) : v;
    } else {
      value = negative ? static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(acc)) : static_cast<T>(acc);
    }
  }
  if (i < n || !any)
    return i + 1;
  return 0;
}

size_t ValInt(const std::string& s, int32_t& value)
{
  return ScanInt<int32_t>(s, value, 0x7FFFFFFF, 32);
}

size_t ValInt64(const std::string& s, int64_t& value)
{
  return ScanInt<int64_t>(s, value, 0x7FFFFFFFFFFFFFFFull, 64);
}

bool TryStrToInt(const std::string& s, int32_t& value)
{
  int32_t v;
  // Only a fully converted text counts, and value is left untouched on failure.
  if (ValInt(s, v) != 0)
    return false;
  value = v;
  return true;
}

bool TryStrToInt64(const std::string& s, int64_t& value)
{
  int64_t v;
  if (ValInt64(s, v) != 0)
    return false;
  value = v;
  return true;
}

static EConvertError NotAnInteger(const std::string& s)
{
  return EConvertError("'" + s + "' is not a valid integer value");
}

int32_t StrToInt(const std::string& s)
{
  int32_t v;
  if (!TryStrToInt(s, v))
    throw NotAnInteger(s);
  return v;
}

int64_t StrToInt64(const std::string& s)
{
  int64_t v;
  if (!TryStrToInt64(s, v))
    throw NotAnInteger(s);
  return v;
}

int32_t StrToIntDef(const std::string& s, int32_t defaultValue)
{
  int32_t v;
  return TryStrToInt(s, v) ? v : defaultValue;
}

int64_t StrToInt64Def(const std::string& s, int64_t defaultValue)
{
  int64_t v;
  return TryStrToInt64(s, v) ? v : defaultValue;
}

int DigitValue(char c, bool hex)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (hex && c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string IntToStr(int64_t value)
{
  return std::to_string(value);
}

std::string IntToHex(int64_t value, int digits)
{
  char buf[32];
  // Digits is clamped to 0..16 and is a minimum width; a negative value is printed as its 64-bit
  // two's complement, so IntToHex(-1, 4) gives sixteen F's.
  std::snprintf(buf, sizeof buf, "%0*llX", digits < 0 ? 0 : (digits > 16 ? 16 : digits),
                static_cast<unsigned long long>(value));
  return buf;
}

// ---- Booleans ----

bool TryStrToBoolean(const std::string& s, bool& value)
{
  // Words are tried first, then any number TryStrToFloat accepts: "0" and "0.0" are false, "-1"
  // and "2.5" true.
  if (SameText(s, "True")) {
    value = true;
    return true;
  }
  if (SameText(s, "False")) {
    value = false;
    return true;
  }
  double d;
  if (TryStrToFloat(s, d)) {
    value = d != 0;
    return true;
  }
  return false;
}

std::string BoolToStr(bool value, bool useBoolStrs)
{
  if (useBoolStrs)
    return value ? "True" : "False";
  return value ? "-1" : "0";
}

// ---- floating point ----

bool TryStrToFloat(const std::string& s, double& value)
{
  // Surrounding blanks are ignored; the character check rejects forms strtod would otherwise
  // accept, such as "inf", "nan" and hexadecimal floats.
  std::string t = Trim(s);
  if (t.empty())
    return false;
  // Only plain decimal notation: no hexadecimal floats, infinities or NaNs.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // The whole trimmed text must be consumed ("1e" stops after "1" and fails), and an out-of-range
  // result also fails.
  if (end != t.c_str() + t.size() || errno == ERANGE)
    return false;
  value = v;
  return true;
}

double StrToFloat(const std::string& s)
{
  double v;
  if (!TryStrToFloat(s, v))
    throw EConvertError("'" + s + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(const std::string& s, double defaultValue)
{
  double v;
  return TryStrToFloat(s, v) ? v : defaultValue;
}

std::string FloatToStr(double value)
{
  char buf[64];
  // %G drops trailing zeros, so 0.5 gives "0.5", and switches to exponent form for large
  // magnitudes: 1e20 gives "1E+20".
  std::snprintf(buf, sizeof buf, "%.15G", value);
  return buf;
}

// ---- dates and times ----

bool IsLeapYear(int year)
{
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month)
{
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12)
    return 0;
  return days[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date)
{
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  int64_t y = year - 1;
  // Gregorian leap days before the year are counted by the 4, 100 and 400 rules. For 1899-12-30
  // this gives 693230, plus 334 days of January to November and 30 days, which is 693594 =
  // DateDelta, so the result is 0.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;  // days before 1 January of year
  for (int m = 1; m < month; ++m)
    days += DaysInMonth(year, m);
  days += day;  // 0001-01-01 is day 1
  date = static_cast<double>(days - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time)
{
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    return false;
  // The time is the fraction of a day in milliseconds: 12:00:00.000 is 43200000 / 86400000 = 0.5.
  time = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d))
    throw EConvertError("Invalid argument to date encode");
  return d;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t))
    throw EConvertError("Invalid argument to time encode");
  return t;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value)
{
  TTimeStamp ts;
  // The bound keeps the whole part plus DateDelta inside int32_t for the casts below.
  if (!std::isfinite(value) || std::fabs(value) > 3e6)
    throw EConvertError("Invalid floating point operation");  // far outside any calendar date
  double whole = std::trunc(value);
  // The fraction is taken by absolute value, so -1.25 gives day -1 (Date 693593) at 21600000 ms,
  // six in the morning, matching the header's rule for negative values.
  int64_t ms = std::llround(std::fabs(value - whole) * MSecsPerDay);
  int64_t date = static_cast<int64_t>(whole) + DateDelta;
  // A value such as 0.9999999999 rounds to 86400000 ms; that becomes 0 ms of the following day,
  // which is one step further from zero.
  if (ms >= MSecsPerDay) {  // rounding carried into the next day
    ms -= MSecsPerDay;
    date += value < 0 ? -1 : 1;
  }
  ts.Time = static_cast<int32_t>(ms);
  ts.Date = static_cast<int32_t>(date);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp)
{
  double date = static_cast<double>(stamp.Date) - DateDelta;
  double time = stamp.Time / static_cast<double>(MSecsPerDay);
  // The inverse of DateTimeToTimeStamp: a negative day subtracts its time, so Date 693593 with
  // 21600000 ms returns -1.25 again.
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day)
{
  TTimeStamp ts = DateTimeToTimeStamp(date);
  // Day numbers of 0 and below, before 0001-01-01, decode to all zeros.
  if (ts.Date <= 0) {
    year = month = day = 0;
    return;
  }
  int64_t t = ts.Date - 1;  // days since 0001-01-01
  int64_t y = 1;
  // The day count is split into 400-year cycles of 146097 days, centuries of 36524, 4-year groups
  // of 1461 and years of 365. Day 693594 gives 4, 2, 24 and 2, year 1899 with 363 days left, which
  // the month loop turns into 30 December.
  int64_t n400 = t / 146097;
  t %= 146097;
  y += n400 * 400;
  int64_t n100 = t / 36524;
  // Only the last day of a 400-year cycle (its leap 31 December) divides to 4 centuries; it is
  // kept in the 4th century with t = 36524.
  if (n100 == 4)
    n100 = 3;  // last day of a 400-year cycle
  t -= n100 * 36524;
  y += n100 * 100;
  int64_t n4 = t / 1461;
  t %= 1461;
  y += n4 * 4;
  int64_t n1 = t / 365;
  if (n1 == 4)
    n1 = 3;  // last day of a leap cycle
  t -= n1 * 365;
  y += n1;
  year = static_cast<int>(y);
  month = 1;
  while (t >= DaysInMonth(year, month)) {
    t -= DaysInMonth(year, month);
    ++month;
  }
  day = static_cast<int>(t) + 1;
}

void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec)
{
  int32_t ms = DateTimeToTimeStamp(time).Time;
  // For 45296789 ms this gives 12, 34, 56 and 789.
  hour = ms / 3600000;
  min = ms / 60000 % 60;
  sec = ms / 1000 % 60;
  msec = ms % 1000;
}

int DayOfWeek(TDateTime date)
{
  // Day 1 (0001-01-01) is a Monday, so Date % 7 maps Sunday to 0; 1899-12-30, Date 693594, leaves
  // 6 and returns 7, a Saturday.
  return DateTimeToTimeStamp(date).Date % 7 + 1;
}

TDateTime Now()
{
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Milliseconds come from the same clock reading as the seconds, so they match the to_time_t
  // value.
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), ms);
}

TDateTime Date()
{
  return std::trunc(Now());
}

TDateTime Time()
{
  TDateTime n = Now();
  return n - std::trunc(n);
}

std::string FormatDateTime(const std::string& format, TDateTime value)
{
  int year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  auto pad = [](int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return std::string(buf);
  };
  std::string out;
  // Only a letter token resets this, so in "hh:mm" the ":" keeps it set and "mm" prints minutes,
  // while in "hh dd mm" the "mm" is a month.
  bool afterHour = false;  // "m" right after an hour means minutes
  size_t i = 0;
  const size_t n = format.size();
  // Counts how many copies of the letter, in either case, start at i; the whole run is one token.
  auto run = [&](char c) {
    size_t k = 0;
    while (i + k < n && (format[i + k] == c || format[i + k] == c - 32 || format[i + k] == c + 32))
      ++k;
    return k;
  };
  while (i < n) {
    char c = AsciiLower(format[i]);
    // An unterminated quote copies the rest of the format.
    if (format[i] == '"' || format[i] == '\'') {
      char q = format[i++];
      while (i < n && format[i] != q)
        out += format[i++];
      if (i < n)
        ++i;
      continue;
    }
    size_t k;
    switch (c) {
    case 'd':
      k = run('d');
      out += k >= 2 ? pad(day, 2) : std::to_string(day);
      afterHour = false;
      break;
    case 'm':
      k = run('m');
      if (afterHour)
        out += k >= 2 ? pad(min, 2) : std::to_string(min);
      else
        out += k >= 2 ? pad(month, 2) : std::to_string(month);
      afterHour = false;
      break;
    case 'y':
      k = run('y');
      // One or two y's give two digits; three or more give four.
      out += k <= 2 ? pad(year % 100, 2) : pad(year, 4);
      afterHour = false;
      break;
    case 'h':
      k = run('h');
      out += k >= 2 ? pad(hour, 2) : std::to_string(hour);
      afterHour = true;
      break;
    case 'n':
      k = run('n');
      out += k >= 2 ? pad(min, 2) : std::to_string(min);
      afterHour = false;
      break;
    case 's':
      k = run('s');
      out += k >= 2 ? pad(sec, 2) : std::to_string(sec);
      afterHour = false;
      break;
    case 'z':
      k = run('z');
      out += k >= 3 ? pad(msec, 3) : std::to_string(msec);
      afterHour = false;
      break;
    default:
      k = 1;
      // Unknown characters, including ":" and "/", are copied unchanged and do not reset
      // afterHour.
      out += format[i];
      break;
    }
    i += k;
  }
  return out;
}

std::string DateTimeToStr(TDateTime value)
{
  double whole = std::trunc(value);
  // A whole number prints only the date, a value whose whole part is 0 only the time: 0.5 gives
  // "12:00:00".
  if (value == whole)
    return FormatDateTime("m/d/yyyy", value);
  if (whole == 0)
    return FormatDateTime("h:nn:ss", value);
  return FormatDateTime("m/d/yyyy h:nn:ss", value);
}

// ---- files and paths ----

std::string ExtractFilePath(const std::string& fileName)
{
  size_t p = fileName.rfind(PathDelim);
  return p == std::string::npos ? std::string() : fileName.substr(0, p + 1);
}

std::string ExtractFileDir(const std::string& fileName)
{
  size_t p = fileName.rfind(PathDelim);
  if (p == std::string::npos)
    return std::string();
  // A name directly under the root keeps "/" as its folder: "/a/b" gives "/a", "/x" gives "/".
  return p == 0 ? std::string(1, PathDelim) : fileName.substr(0, p);
}

std::string ExtractFileName(const std::string& fileName)
{
  size_t p = fileName.rfind(PathDelim);
  return p == std::string::npos ? fileName : fileName.substr(p + 1);
}

std::string ExtractFileExt(const std::string& fileName)
{
  size_t slash = fileName.rfind(PathDelim);
  size_t dot = fileName.rfind('.');
  // A dot inside a folder name is not an extension: "/a.b/c" gives "", "a/b.tar.gz" gives ".gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string();
  return fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& extension)
{
  std::string ext = ExtractFileExt(fileName);
  // The old extension is cut by its length, so a name without one just gets extension appended.
  return fileName.substr(0, fileName.size() - ext.size()) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
  if (!path.empty() && path.back() == PathDelim)
    return path;
  return path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path)
{
  // Only one trailing "/" is removed, and a lone "/" is kept.
  if (path.size() > 1 && path.back() == PathDelim)
    return path.substr(0, path.size() - 1);
  return path;
}

std::string GetCurrentDir()
{
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    // The buffer doubles while getcwd reports ERANGE, until it passes 1 MiB; any other error
    // returns an empty string.
    if (errno != ERANGE || buf.size() > (1u << 20))
      return std::string();
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::string ExpandFileName(const std::string& fileName)
{
  std::string full = (!fileName.empty() && fileName[0] == PathDelim)
                         ? fileName
                         : IncludeTrailingPathDelimiter(GetCurrentDir()) + fileName;
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound uses <= so that the text after the last "/" is processed as a final part.
  // "/a/./b/../c/" keeps a and c, and its trailing "/" survives, giving "/a/c/".
  while (i <= full.size()) {
    size_t j = full.find(PathDelim, i);
    if (j == std::string::npos)
      j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root is dropped instead of climbing above it.
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts)
    out += PathDelim + p;
  // An empty part list still yields the root "/".
  if (out.empty() || (!full.empty() && full.back() == PathDelim))
    out += PathDelim;
  return out;
}

bool FileExists(const std::string& fileName)
{
  struct stat st;
  return !fileName.empty() && stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path)
{
  // The mode is reduced by the process umask.
  return mkdir(path.c_str(), 0777) == 0;
}

bool ForceDirectories(const std::string& path)
{
  std::string dir = ExcludeTrailingPathDelimiter(path);
  if (dir.empty())
    return false;
  if (DirectoryExists(dir))
    return true;
  std::string parent = ExtractFileDir(dir);
  // ExtractFileDir("/") is "/", so the parent != dir test ends the recursion at the root; a
  // relative name without "/" has an empty parent and is created directly.
  if (!parent.empty() && parent != dir && !ForceDirectories(parent))
    return false;
  // If mkdir fails because the folder appeared in the meantime, the existence check still reports
  // success.
  return CreateDir(dir) || DirectoryExists(dir);
}

bool RemoveDir(const std::string& path)
{
  return rmdir(path.c_str()) == 0;
}

bool DeleteFile(const std::string& fileName)
{
  return unlink(fileName.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName)
{
  return std::rename(oldName.c_str(), newName.c_str()) == 0;
}

int64_t FileSize(const std::string& fileName)
{
  struct stat st;
  if (stat(fileName.c_str(), &st) != 0)
    return -1;
  return static_cast<int64_t>(st.st_size);
}

static std::vector<std::string>& CommandLine()
{
  // A function-local static is built on first use, so SetCommandLine works however early it is
  // called.
  static std::vector<std::string> args;
  return args;
}

void SetCommandLine(int argc, char** argv)
{
  CommandLine().assign(argv, argv + argc);
}

std::string ParamStr(int index)
{
  if (index == 0) {
    std::vector<char> buf(4096);
    // The link target is not null-terminated, so its length n is used; when it cannot be read,
    // index 0 falls back to the stored argv[0].
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n > 0)
      return std::string(buf.data(), static_cast<size_t>(n));
  }
  const auto& args = CommandLine();
  if (index < 0 || static_cast<size_t>(index) >= args.size())
    return std::string();
  return args[static_cast<size_t>(index)];
}

int ParamCount()
{
  const auto& args = CommandLine();
  // The program name at argv[0] is not counted.
  return args.empty() ? 0 : static_cast<int>(args.size()) - 1;
}
