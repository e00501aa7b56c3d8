#pragma once
// Text, number, date and path helpers of the run-time, with the platform's rules:
// - 8-bit text; case-insensitive comparison folds ASCII letters only;
// - integer texts take leading blanks, a sign, and "$", "x" or "0x" for hexadecimal;
// - a date-time (TDateTime) is a double counting days since 30 December 1899, its fraction the
//   time of day; a negative value's fraction still counts forward from midnight of its day;
// - paths use "/" (this is Linux).
#include <cstdint>
#include <string>

#include "platform/runtime/Exception.h"

// ---- text ----
std::string Trim(const std::string& s);       // drops bytes <= ' ' at both ends
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
std::string UpperCase(const std::string& s);  // ASCII letters only
std::string LowerCase(const std::string& s);
int CompareText(const std::string& a, const std::string& b);  // ASCII case folded, <0, 0, >0
bool SameText(const std::string& a, const std::string& b);
int CompareStr(const std::string& a, const std::string& b);   // byte order
std::string StringOfChar(char c, int count);
// Printf-style formatting into a string (the run-time's Format for the few callers that need one).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- integers ----
// Converts as far as it can: value holds what was read up to the first byte that does not fit
// (an empty number is 0). Returns 0 when the whole text converted, else the 1-based position of
// the first bad byte. Decimal values must fit in 32 signed bits, hexadecimal ones in 32 bits
// (taken as signed: "$FFFFFFFF" is -1).
size_t ValInt(const std::string& s, int32_t& value);
size_t ValInt64(const std::string& s, int64_t& value);
bool TryStrToInt(const std::string& s, int32_t& value);
bool TryStrToInt64(const std::string& s, int64_t& value);
// Raises EConvertError "'<s>' is not a valid integer value".
int32_t StrToInt(const std::string& s);
int64_t StrToInt64(const std::string& s);
int32_t StrToIntDef(const std::string& s, int32_t defaultValue);
int64_t StrToInt64Def(const std::string& s, int64_t defaultValue);
std::string IntToStr(int64_t value);
// The value of a decimal digit, or of a hexadecimal one (either case) when hex; -1 for any other byte.
int DigitValue(char c, bool hex);
std::string IntToHex(int64_t value, int digits);  // upper-case, at least digits wide

// ---- Booleans ----
// "True"/"False" (any case), or a number (0 is False, anything else True).
bool TryStrToBoolean(const std::string& s, bool& value);
// "True"/"False" when useBoolStrs, else "-1"/"0".
std::string BoolToStr(bool value, bool useBoolStrs = false);

// ---- floating point ("." is the decimal separator) ----
bool TryStrToFloat(const std::string& s, double& value);
double StrToFloat(const std::string& s);  // EConvertError "'<s>' is not a valid floating point value"
double StrToFloatDef(const std::string& s, double defaultValue);
std::string FloatToStr(double value);     // up to 15 significant digits, shortest form

// ---- dates and times ----
using TDateTime = double;
constexpr int32_t DateDelta = 693594;       // days from 0001-01-01 (day 1) to 1899-12-30
constexpr int32_t MSecsPerDay = 86400000;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // days since 0001-01-01, which is day 1
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
TDateTime EncodeDate(int year, int month, int day);             // EConvertError "Invalid argument to date encode"
TDateTime EncodeTime(int hour, int min, int sec, int msec);      // EConvertError "Invalid argument to time encode"
void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime date);  // 1 = Sunday .. 7 = Saturday
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
TDateTime Now();
TDateTime Date();
TDateTime Time();
// Format letters: d dd (day), m mm (month; after h/hh they mean minutes), yy yyyy, h hh, n nn,
// s ss, z zzz; ":" and "/" are the separators themselves; text in double or single quotes is
// copied; any other character is copied as it is.
std::string FormatDateTime(const std::string& format, TDateTime value);
std::string DateTimeToStr(TDateTime value);  // "m/d/yyyy h:nn:ss", date or time alone when the other is 0

// ---- files and paths ----
constexpr char PathDelim = '/';
std::string ExtractFilePath(const std::string& fileName);  // up to and including the last "/"
std::string ExtractFileDir(const std::string& fileName);   // the same without the "/" (kept for "/")
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFileExt(const std::string& fileName);   // from the last "." of the name part
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);  // "/" stays "/"
std::string ExpandFileName(const std::string& fileName);            // absolute, "." and ".." folded
bool FileExists(const std::string& fileName);       // an existing entry that is not a folder
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);     // creates every missing folder; True when it exists after
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);
int64_t FileSize(const std::string& fileName);      // -1 when it cannot be read
std::string GetCurrentDir();
// The parameters of the command line: ParamStr(0) is the executable's full path.
std::string ParamStr(int index);
int ParamCount();
// Set by the program's main (tests may set it too).
void SetCommandLine(int argc, char** argv);
