#include "DbDump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/runtime/CommandLine.h"
#include "TerminalPassword.h"
#include "platform/cipher/Cipher.h"
#include "platform/system/UserLocale.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/IncompleteFile.h"
#include "storage/container/SingleFileSystem.h"
#include "storage/base/EngineMessage.h"
#include "ShowText.h"
#include "storage/stores/AbstractFile.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/Session.h"

namespace {

const char* const Usage =
    "usage: dbdump FILE [TABLE] [--index NAME] [--limit N] [--password P] [--verbose]\n"
    "Lists a database's tables with their fields and indexes, or prints one table's records.\n"
    "  FILE            a single-file database, also one appended to another file (a show)\n"
    "  TABLE           print this table's records, tab-separated; BLOBs as their size and CRC-32\n"
    "  --index NAME    in the order of this index (default: record-ID order)\n"
    "  --limit N       at most N records\n"
    "  --password P    the password of an encrypted database\n"
    "  -v, --verbose   with a damaged FILE, also the engine's own words\n"
    "  -h, --help      this text\n"
    "An encrypted database's password: dbdump asks for it when standard input is a terminal, or\n"
    "takes it from SFS_PASSWORD (or DB_PASSWORD). --password P works too, but other users can read\n"
    "a command line in the process list.\n"
    "A record that cannot be read is shown as a line \"# record N cannot be read\" and the dump goes\n"
    "on; dbdump then ends with status 1.\n"
    "Exit status: 0 done, 1 failed (one line on stderr), 2 a command line dbdump cannot take.\n";

struct TOptions {
  std::string File, Table, Index, Password;
  long Limit = -1;
  bool HavePassword = false;
  bool Verbose = false;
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
    } else if (a == "--verbose" || a == "-v") {
      o.Verbose = true;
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

// A failure already put in the user's words.
class EToldFailure : public Exception {
public:
  using Exception::Exception;
};

// A table that cannot be opened because a page of its files cannot be read: where, as sfs check
// says it ("page 8 of Data.dat: its checksum does not match"), and the engine's words.
class ETableDamaged : public EToldFailure {
public:
  ETableDamaged(const std::string& text, std::string where, std::string words)
      : EToldFailure(text), Where(std::move(where)), Words(std::move(words)) {}
  std::string Where, Words;
};

// What could not be read of a damaged database, said once at the end: the dump goes on past it.
struct TDamage {
  std::vector<std::string> Items;  // record numbers, or table names
  std::string FirstWords;          // the engine's words for the first of them
  std::string FirstWhere;          // where the first of them is damaged, when that is known

  void Add(const std::string& item, const std::exception& e)
  {
    if (Items.empty()) {
      const auto* table = dynamic_cast<const ETableDamaged*>(&e);
      FirstWords = table != nullptr ? table->Words : e.what();
      if (table != nullptr) FirstWhere = table->Where;
    }
    Items.push_back(item);
  }
  // "show is damaged: in table Data, record 2 cannot be read", or "..., 2 records cannot be
  // read (2, 5)".
  std::string Text(const TOptions& o, const std::string& kind, const std::string& where) const
  {
    std::string text = o.File + " is damaged: " + where;
    if (Items.size() == 1) {
      text += kind + " " + Items[0] + " cannot be read";
      if (!FirstWhere.empty()) text += " (" + FirstWhere + ")";
    } else {
      std::string list;
      for (size_t i = 0; i < Items.size() && i < 10; ++i) list += (i ? ", " : "") + Items[i];
      if (Items.size() > 10) list += ", ...";
      text += CountOf(Items.size(), kind) + " cannot be read (" + list + ")";
    }
    if (o.Verbose) text += " [" + FirstWords + "]";
    return text;
  }
};

// The database's tables, by the names of their .dat files.
std::vector<std::string> TableNames(TDbDatabase& db)
{
  PPlainFileSystem store = db.DatabaseManager()->GetPlainFileSystem(fsmDefault);
  if (!store)
    throw Exception("cannot read the database's store");
  std::vector<std::string> names;
  store->GetFileNames(".dat", names);
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinedUtf8(const std::vector<std::string>& names)
{
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + Utf8(name);
  return list.empty() ? "none" : list;
}

bool SameName(const std::string& a, const std::string& b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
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
  try {
    t->Open();
  } catch (const std::exception& e) {
    const std::string verbose = o.Verbose ? " [" + std::string(e.what()) + "]" : std::string();
    // A table whose files are there but do not open: a page of them that cannot be read is the
    // reason, said where it is.
    if (const std::string where = FirstUnreadablePage(o.File, o.Password, table + "."); !where.empty())
      throw ETableDamaged(o.File + " is damaged: table " + Utf8(table) + " cannot be read (" + where + ")" + verbose,
                          where, e.what());
    if (IsDamageReport(e.what()))
      throw EToldFailure(UserFailureText(e.what(), o.File, o.Verbose, "table " + Utf8(table)));
    // A table of its own password: the engine tells a wrong one from none only by its words. Not
    // damage: the listing stops here rather than pass over the table.
    const std::string words = e.what();
    if (words == "TDbDataset.OpenTable - invalid password." || words == "TDbDataset.OpenTable - no password specified.")
      throw Exception((o.HavePassword ? "wrong password for table " + Utf8(table)
                                         : "table " + Utf8(table) + " is protected by a password: give --password P or set SFS_PASSWORD") +
                         verbose);
    if (!index.empty()) {
      // A name that is no index of the table: the ones it has.
      const std::exception_ptr failure = std::current_exception();
      std::unique_ptr<TDbTable> plain;
      try {
        plain = OpenTable(o, table, "");
      } catch (const std::exception&) {
        std::rethrow_exception(failure);
      }
      std::vector<std::string> names;
      for (int i = 0; i < plain->IndexDefs().Count(); ++i) names.push_back(plain->IndexDefs()[i].Name);
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, index); }))
        throw EToldFailure("table " + Utf8(table) + " has no index \"" + Utf8(index) + "\"; its indexes: " +
                           JoinedUtf8(names) + verbose);
    }
    throw;
  }
  return t;
}

void ListTables(TDbDatabase& db, const TOptions& o, std::ostream& out, TDamage& damage)
{
  for (const std::string& name : TableNames(db)) {
    std::unique_ptr<TDbTable> t;
    try {
      t = OpenTable(o, name, "");
    } catch (const EToldFailure& e) {
      // The other tables may still be whole.
      out << "# table " << Utf8(name) << " cannot be read\n";
      damage.Add(Utf8(name), e);
      continue;
    }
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

// One record as a line of tab-separated cells.
std::string RecordLine(const TFields& fields, TField* options)
{
  // A slide whose options give a character set of its own is read in it, as the slideshow does.
  const int cp = options && !options->IsNull() ? RecordCodePage(options->AsString(), gCodePage) : gCodePage;
  std::string line;
  for (int i = 0; i < fields.Count(); ++i) {
    TField& f = fields[i];
    if (i) line += '\t';
    if (auto* blob = dynamic_cast<TBlobField*>(&f)) {
      if (f.IsNull()) {
        line += "NULL";
        continue;
      }
      const std::vector<uint8_t> bytes = blob->AsBytes();
      char text[64];
      std::snprintf(text, sizeof text, "<%zu bytes, crc %08x>", bytes.size(), Crc32(bytes.data(), bytes.size()));
      line += text;
    } else {
      // Wide text is printed as it is, never through a code page.
      line += f.IsNull()                     ? std::string("NULL")
              : f.DataType() == ftWideString ? Cell(WideToUtf8(f.AsWideString()))
                                             : Cell(Utf8(f.AsString(), cp));
    }
  }
  return line;
}

void DumpRecords(TDbDatabase& db, const TOptions& o, std::ostream& out, TDamage& damage)
{
  // A name that is no table of the database: the ones it has.
  const std::vector<std::string> tables = TableNames(db);
  if (std::none_of(tables.begin(), tables.end(), [&](const std::string& n) { return SameName(n, o.Table); }))
    throw EToldFailure(o.File + " has no table \"" + Utf8(o.Table) + "\"; its tables: " + JoinedUtf8(tables));
  auto t = OpenTable(o, o.Table, o.Index);
  const TFields& fields = t->Fields();
  for (int i = 0; i < fields.Count(); ++i)
    out << (i ? "\t" : "") << Cell(Utf8(fields[i].FieldName));
  out << "\n";
  TField* options = t->FindField("Options");
  if (options && !dynamic_cast<TBlobField*>(options)) options = nullptr;
  long number = 0;
  // A record that cannot be read is marked, and the dump goes on with the next; a page of records
  // that cannot be read leaves no next to go on to.
  auto move = [&](bool first) {
    try {
      first ? t->First() : t->Next();
      return true;
    } catch (const std::exception& e) {
      if (!IsDamageReport(e.what())) throw;
      out << "# the records from record " << number + 1 << " on cannot be read\n";
      damage.Add(std::to_string(number + 1) + " and those after it", e);
      return false;
    }
  };
  for (bool on = move(true); on && !t->Eof() && (o.Limit < 0 || number < o.Limit); on = move(false)) {
    ++number;
    try {
      out << RecordLine(fields, options) << "\n";
    } catch (const std::exception& e) {
      if (!IsDamageReport(e.what())) throw;
      out << "# record " << number << " cannot be read\n";
      damage.Add(std::to_string(number), e);
    }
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
  TOptions o;
  try {
    o = ParseArgs(args, envPassword);
    if (o.Help) {
      out << Usage << std::flush;
      return 0;
    }
    if (!FileExists(o.File))
      throw Exception("no such file: " + o.File);
    // A copy cut short, or a show in parts without one of them, is said to be so before its
    // pages are read.
    if (const std::string incomplete = IncompleteFileText(o.File); !incomplete.empty())
      throw EToldFailure(o.File + " " + incomplete);
    // Never create a database where there is none.
    if (!TDbDatabase::HasDatabaseSignature(o.File))
      throw Exception(o.File + " holds no database");
    if (!o.HavePassword && IsEncrypted(o.File)) {
      o.HavePassword = askPassword && askPassword(o.File, o.Password);
      if (!o.HavePassword)
        throw Exception(PasswordNeededMessage(o.File, "SFS_PASSWORD"));
    }
    // Said before the open, whose own words cannot tell a wrong password from a damaged file.
    if (IsEncrypted(o.File) && !IsESFSPasswordValid(o.File, o.Password))
      throw EToldFailure("wrong password for " + o.File);
    TDbDatabase db(nullptr);
    db.SetDatabaseName("DBDUMP");
    db.SetDatabaseFileName(o.File);
    db.ReadOnly = true;
    db.Password = o.Password;
    db.Open();
    gCodePage = ShowCodePageOf("DBDUMP");
    o.Table = UserTextToCodePage(o.Table, gCodePage, "the table name");
    o.Index = UserTextToCodePage(o.Index, gCodePage, "the index name");
    // A table's files in the container are its name and an extension: a name the container would
    // cut is refused, never read as another table's.
    if (o.Table.size() + 4 > size_t(kMaxItemName))
      throw EToldFailure("the table name " + Utf8(o.Table) + " is too long: a container holds names of at most " +
                         std::to_string(kMaxItemName) + " bytes, and its file " + Utf8(o.Table) + ".dat takes " +
                         std::to_string(o.Table.size() + 4) + " in code page " + std::to_string(gCodePage));
    TDamage damage;
    if (o.Table.empty())
      ListTables(db, o, out, damage);
    else
      DumpRecords(db, o, out, damage);
    db.Close();
    out.flush();
    if (!damage.Items.empty()) {
      error = o.Table.empty() ? damage.Text(o, "table", "") : damage.Text(o, "record", "in table " + Utf8(o.Table) + ", ");
      return 1;
    }
    return 0;
  } catch (const EUsageError& e) {
    error = UsageErrorText(e);
    return kUsageErrorStatus;
  } catch (const EToldFailure& e) {
    error = e.what();
    return 1;
  } catch (const std::exception& e) {
    error = UserFailureText(e.what(), o.File, o.Verbose);
    std::replace(error.begin(), error.end(), '\n', ' ');
    return 1;
  }
}
