#include "DbDump.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/runtime/CommandLine.h"
#include "TerminalPassword.h"
#include "platform/cipher/Cipher.h"
#include "platform/system/UserLocale.h"
#include "storage/container/SingleFileSystem.h"
#include "ShowText.h"
#include "storage/stores/AbstractFile.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/Session.h"

namespace {

const char* const Usage =
    "usage: dbdump FILE [TABLE] [--index NAME] [--limit N] [--password P]\n"
    "Lists a database's tables with their fields and indexes, or prints one table's records.\n"
    "  FILE            a single-file database, also one appended to another file (a show)\n"
    "  TABLE           print this table's records, tab-separated; BLOBs as their size and CRC-32\n"
    "  --index NAME    in the order of this index (default: record-ID order)\n"
    "  --limit N       at most N records\n"
    "  --password P    the password of an encrypted database\n"
    "  -h, --help      this text\n"
    "An encrypted database's password: dbdump asks for it when standard input is a terminal, or\n"
    "takes it from DB_PASSWORD. --password P works too, but other users can read a command line in\n"
    "the process list.\n"
    "Exit status: 0 done, 1 failed (one line on stderr), 2 a command line dbdump cannot take.\n";

struct TOptions {
  std::string File, Table, Index, Password;
  long Limit = -1;
  bool HavePassword = false;
  bool Help = false;
};

TOptions ParseArgs(const std::vector<std::string>& args, const char* envPassword)
{
  TOptions o;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& { return OptionValue(args, i); };
    if (IsHelpArgument(a)) {
      o.Help = true;
      return o;
    } else if (a == "--index") {
      o.Index = value();
    } else if (a == "--limit") {
      const std::string& v = value();
      int32_t n = 0;
      if (!TryStrToInt(v, n) || n < 0)
        throw EUsageError("--limit needs a number of 0 or more, not \"" + v + "\"");
      o.Limit = n;
    } else if (a == "--password") {
      o.Password = value();
      o.HavePassword = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw EUsageError("unknown option " + a);
    } else {
      plain.push_back(a);
    }
  }
  if (plain.empty())
    throw EUsageError("no FILE given");
  if (plain.size() > 2)
    throw EUsageError("too many arguments: '" + plain[2] + "'");
  o.File = plain[0];
  if (plain.size() == 2)
    o.Table = plain[1];
  if (!o.HavePassword && envPassword) {
    o.Password = envPassword;
    o.HavePassword = true;
  }
  // The password is typed in UTF-8 and kept in the user's code page; the names are converted
  // once the database says which code page its text is in.
  o.Password = UserTextToCodePage(o.Password, UserCodePage(), "the password", true);
  return o;
}

// The code page the database's text is read in: the show's, as the slideshow reads it.
int gCodePage = 0;

std::string Utf8(const std::string& text, int cp = gCodePage)
{
  return CodePageToUtf8(text, cp);
}

// One line per value; tabs and line breaks inside a value would break the columns.
std::string Cell(const std::string& utf8)
{
  std::string out;
  for (char c : utf8) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string OptionsText(const TIndexOptions& o)
{
  static const char* const names[] = {"primary", "unique", "descending", "case-insensitive", "expression",
                                      "non-maintained"};
  std::string s;
  for (int i = 0; i <= ixNonMaintained; ++i)
    if (o.Contains(static_cast<TIndexOption>(i))) {
      if (!s.empty())
        s += ',';
      s += names[i];
    }
  return s;
}

std::unique_ptr<TDbTable> OpenTable(const TOptions& o, const std::string& table, const std::string& index)
{
  auto t = std::make_unique<TDbTable>();
  t->SetDatabaseName("DBDUMP");
  t->SetTableName(table);
  t->SetReadOnly(true);
  t->SetPassword(o.Password);
  if (!index.empty())
    t->SetIndexName(index);
  t->Open();
  return t;
}

void ListTables(TDbDatabase& db, const TOptions& o, std::ostream& out)
{
  PPlainFileSystem store = db.DatabaseManager()->GetPlainFileSystem(fsmDefault);
  if (!store)
    throw Exception("cannot read the database's store");
  std::vector<std::string> names;
  store->GetFileNames(".dat", names);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto t = OpenTable(o, name, "");
    out << "table " << Utf8(name) << " (" << CountOf(static_cast<size_t>(t->RecordCount()), "record") << ")\n";
    for (int i = 0; i < t->FieldDefs().Count(); ++i) {
      const TFieldDef& f = t->FieldDefs()[i];
      out << "  field " << Utf8(f.Name) << " " << FieldTypeName(f.DataType);
      if (f.Size > 0)
        out << "(" << f.Size << ")";
      if (f.Required)
        out << " required";
      out << "\n";
    }
    for (int i = 0; i < t->IndexDefs().Count(); ++i) {
      const TIndexDef& d = t->IndexDefs()[i];
      out << "  index " << Utf8(d.Name) << " on " << Utf8(d.Fields);
      const std::string opts = OptionsText(d.Options);
      if (!opts.empty())
        out << " [" << opts << "]";
      if (!d.DescFields.empty())
        out << " descending: " << Utf8(d.DescFields);
      if (!d.CaseInsFields.empty())
        out << " case-insensitive: " << Utf8(d.CaseInsFields);
      out << "\n";
    }
  }
}

void DumpRecords(const TOptions& o, std::ostream& out)
{
  auto t = OpenTable(o, o.Table, o.Index);
  const TFields& fields = t->Fields();
  for (int i = 0; i < fields.Count(); ++i)
    out << (i ? "\t" : "") << Cell(Utf8(fields[i].FieldName));
  out << "\n";
  // A slide whose options give a character set of its own is read in it, as the slideshow does.
  TField* options = t->FindField("Options");
  if (options && !dynamic_cast<TBlobField*>(options)) options = nullptr;
  long shown = 0;
  for (t->First(); !t->Eof() && (o.Limit < 0 || shown < o.Limit); t->Next(), ++shown) {
    const int cp = options && !options->IsNull() ? RecordCodePage(options->AsString(), gCodePage) : gCodePage;
    for (int i = 0; i < fields.Count(); ++i) {
      TField& f = fields[i];
      out << (i ? "\t" : "");
      if (auto* blob = dynamic_cast<TBlobField*>(&f)) {
        if (f.IsNull()) {
          out << "NULL";
          continue;
        }
        const std::vector<uint8_t> bytes = blob->AsBytes();
        char text[64];
        std::snprintf(text, sizeof text, "<%zu bytes, crc %08x>", bytes.size(), Crc32(bytes.data(), bytes.size()));
        out << text;
      } else {
        // Wide text is printed as it is, never through a code page.
        out << (f.IsNull()                     ? std::string("NULL")
                : f.DataType() == ftWideString ? Cell(WideToUtf8(f.AsWideString()))
                                               : Cell(Utf8(f.AsString(), cp)));
      }
    }
    out << "\n";
  }
}

bool IsEncrypted(const std::string& file)
{
  try {
    return IsESFSContainerEncrypted(file);
  } catch (const std::exception&) {
    return false;  // the open reports a damaged file
  }
}

}  // namespace

int RunDbDump(const std::vector<std::string>& args, const char* envPassword, std::ostream& out, std::string& error,
              const std::function<bool(const std::string& file, std::string& password)>& askPassword)
{
  try {
    TOptions o = ParseArgs(args, envPassword);
    if (o.Help) {
      out << Usage << std::flush;
      return 0;
    }
    if (!FileExists(o.File))
      throw Exception("no such file: " + o.File);
    // Never create a database where there is none.
    if (!TDbDatabase::HasDatabaseSignature(o.File))
      throw Exception(o.File + " holds no database");
    if (!o.HavePassword && IsEncrypted(o.File)) {
      o.HavePassword = askPassword && askPassword(o.File, o.Password);
      if (!o.HavePassword)
        throw Exception(PasswordNeededMessage(o.File, "DB_PASSWORD"));
    }
    TDbDatabase db(nullptr);
    db.SetDatabaseName("DBDUMP");
    db.SetDatabaseFileName(o.File);
    db.ReadOnly = true;
    db.Password = o.Password;
    db.Open();
    gCodePage = ShowCodePageOf("DBDUMP");
    o.Table = UserTextToCodePage(o.Table, gCodePage, "the table name");
    o.Index = UserTextToCodePage(o.Index, gCodePage, "the index name");
    if (o.Table.empty())
      ListTables(db, o, out);
    else
      DumpRecords(o, out);
    db.Close();
    out.flush();
    return 0;
  } catch (const EUsageError& e) {
    error = UsageErrorText(e);
    return kUsageErrorStatus;
  } catch (const std::exception& e) {
    error = e.what();
    std::replace(error.begin(), error.end(), '\n', ' ');
    return 1;
  }
}
