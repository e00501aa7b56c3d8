/*
 * Finds the code page a show's text uses. ShowFileCodePage registers a database file under a fixed
 * alias and opens it read-only. ShowCodePageOf then reads the caption charset stored in the
 * Options field of the first record of table Data, taken in ixOrder order. RecordCodePage applies
 * the same rule to one record and falls back to the show's code page. Any failure, or a charset
 * that names no code page, gives the user's code page instead.
 */
#include "ShowText.h"

#include "app/Options.h"
#include "platform/system/UserLocale.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/Session.h"

namespace {
// DEFAULT_CHARSET stands for no particular code page, so the caller's fallback is used in its
// place.
int CodePageOfCharsetOr(TFontCharset charset, int otherwise)
{
  return charset == DEFAULT_CHARSET ? otherwise : CodePageOfCharset(charset);
}
}  // namespace

int ShowCodePageOf(const std::string& databaseName)
{
  try {
    TDbTable table;
    table.SetDatabaseName(databaseName);
    table.SetTableName("Data");
    table.SetIndexName("ixOrder");
    table.SetReadOnly(true);
    table.Open();
    table.First();
    TField* options = table.FindField("Options");
    // An empty table, or an Options field that is missing or null, leaves nothing to read a
    // charset from.
    if (table.Eof() || options == nullptr || options->IsNull()) return UserCodePage();
    return CodePageOfCharsetOr(CaptionCharsetOf(options->AsString()), UserCodePage());
  } catch (const std::exception&) {
    return UserCodePage();  // no show: the text is the user's
  }
}

int ShowFileCodePage(const std::string& fileName, const std::string& password)
{
  static constexpr const char* Alias = "SHOWTEXT";
  try {
    // A file without the database signature is not opened at all; it counts as no show.
    if (!TDbDatabase::HasDatabaseSignature(fileName)) return UserCodePage();
    TDbDatabase db(nullptr);
    db.SetDatabaseName(Alias);
    db.SetDatabaseFileName(fileName);
    db.ReadOnly = true;
    db.Password = password;
    db.Open();
    // ShowCodePageOf opens its table by the alias name, so the database must be open under that
    // alias before this call.
    const int cp = ShowCodePageOf(Alias);
    db.Close();
    return cp;
  } catch (const std::exception&) {
    return UserCodePage();
  }
}

// A record's own caption charset takes precedence; if it is the default charset, the record uses
// the show's code page.
int RecordCodePage(const std::string& optionsText, int showCodePage)
{
  return CodePageOfCharsetOr(CaptionCharsetOf(optionsText), showCodePage);
}
