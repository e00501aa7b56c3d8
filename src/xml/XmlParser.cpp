#include "xml/XmlParser.h"

// ---- TBufferedString ----

void TBufferedString::Clear()
{
  FData.clear();
  if (FData.capacity() > 4 * GrowthStep)
    FData.shrink_to_fit();
  FData.reserve(GrowthStep);
}

int64_t TBufferedString::Read(void*, int64_t)
{
  return 0;
}

int64_t TBufferedString::Write(const void* buffer, int64_t count)
{
  if (count <= 0)
    return 0;
  FData.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
  return count;
}

int64_t TBufferedString::Seek(int64_t, TSeekOrigin)
{
  return static_cast<int64_t>(FData.size());
}

void TBufferedString::SetSize(int64_t newSize)
{
  if (newSize >= 0 && static_cast<size_t>(newSize) < FData.size())
    FData.resize(static_cast<size_t>(newSize));
}

// ---- TxmlParser ----

// An element's text without the blanks and control bytes at its ends; a NUL there stays, so that
// a text that begins or ends with one reads back whole.
static std::string TrimText(const std::string& run)
{
  size_t begin, end;
  ElementTextBounds(run, begin, end);
  return run.substr(begin, end - begin);
}

static bool IsDelimiter(char c)
{
  switch (c) {
  case '\0': case '\t': case '\n': case '\r': case ' ': case '/': case '>':
    return true;
  default:
    return false;
  }
}

TxmlParser::TxmlParser(TxmlNode* root)
{
  if (!root) {
    FOwnRoot = std::make_unique<TxmlNode>();
    FOwnRoot->Name = "Root";
    root = FOwnRoot.get();
  }
  FRoot = root;
}

void TxmlParser::Next()
{
  if (FEof)
    return;
  char c;
  if (FStream->Read(&c, 1) == 1) {
    if (FCurrent == '\n')
      ++FLine;
    FCurrent = c;
  }
  else
    FEof = true;  // the current byte keeps its last value
}

std::string TxmlParser::ReadText()
{
  std::string run = std::move(FPending);
  FPending.clear();
  while (!FEof) {
    char c = FCurrent;
    if (c == '<') {
      if (!run.empty())
        return run;  // "<" stays current for the next run
      run.assign(1, '<');
      Next();
      if (FEof)
        return run;
      if (FCurrent == '/') {
        run += '/';
        Next();
      } else {
        FPending.assign(1, FCurrent);  // the first byte of the name
        Next();
      }
      return run;
    }
    if (c == '>') {
      if (run == "/") {
        run += '>';
        Next();
        return run;
      }
      if (run.empty())
        return ">";  // not consumed here: the token reader consumes it
      return run;
    }
    if (c == '/') {
      Next();
      if (FEof) {
        run += '/';
        return run;
      }
      if (FCurrent == '>') {
        FPending.assign(1, '/');  // "/" and ">" form "/>" in the next run
        return run;
      }
      run += '/';
      run += FCurrent;
      Next();
      continue;
    }
    run += c;
    Next();
  }
  return run;
}

std::string TxmlParser::ReadName()
{
  std::string name = std::move(FPending);
  FPending.clear();
  while (!FEof) {
    char c = FCurrent;
    if (c == '?') {
      if (name.empty()) {
        name.assign(1, '?');
        Next();
      }
      return name;
    }
    if (c == '-') {
      name += c;
      Next();
      if (name == "!--")
        return name;
      continue;
    }
    if (IsDelimiter(c))
      return name;  // the delimiter stays current
    if (name == "?" || name == "!")
      return name;
    name += c;
    Next();
  }
  return name;
}

std::string TxmlParser::ReadQuoted(bool& closed)
{
  std::string value;
  closed = false;
  for (;;) {
    Next();
    if (FEof)
      return value;
    char c = FCurrent;
    if (c == '"') {
      closed = true;
      return value;
    }
    value += (c == '\r' || c == '\n') ? ' ' : c;
  }
}

std::vector<std::string> TxmlParser::ReadAttributes()
{
  std::string word, name;
  std::vector<std::string> out;
  bool afterDelim = false;  // the previous byte was a delimiter
  bool wantValue = false;   // "=" seen, waiting for the value
  auto addLine = [&](const std::string& line) { out.push_back(line); };
  auto flushBareWord = [&] {
    if (!wantValue && !word.empty())
      addLine(word);
    word.clear();
  };
  while (!FEof) {
    char c = FCurrent;
    if (c == '"' && wantValue && word.empty()) {
      const int line = FLine;
      bool closed;
      std::string value = ReadQuoted(closed);
      if (!closed) {
        // The end of input came inside the value: the tag keeps the attributes before it, so that
        // what was read is in the tree, and Parse raises once the tree is built.
        FDamage = "XML line " + std::to_string(line) + ": the value of attribute \"" + name +
                  "\" has no closing quote";
        return out;
      }
      addLine(name + "=" + XmlUnescape(value));
      word.clear();
      afterDelim = false;
      wantValue = false;
    } else if (IsDelimiter(c)) {
      bool wasDelim = afterDelim;
      afterDelim = true;
      if (c == '/') {
        Next();
        if (FEof)
          break;
        if (FCurrent == '>') {
          FPending.assign(1, '/');  // the ">" is left for "/>"
          if (!wasDelim && wantValue) {
            addLine(name + "=" + word);
            wantValue = false;
            word.clear();
          }
          flushBareWord();
          return out;
        }
        if (wasDelim && !wantValue) {
          flushBareWord();
        }
        // The byte after "/" is read as any other: an "=" after it still starts the value (the
        // writer writes an attribute named "x/" as x/="..."), a blank still ends the word.
        word += '/';
        afterDelim = false;
        continue;
      } else {
        if (!wasDelim && wantValue) {
          addLine(name + "=" + word);  // an unquoted value, not unescaped
          wantValue = false;
          word.clear();
        }
        if (c == '>') {
          Next();
          flushBareWord();
          return out;
        }
      }
    } else if (c == '=' && !wantValue) {
      wantValue = true;
      afterDelim = true;
      name = word;
      word.clear();  // the value starts empty, whatever delimiter comes first
    } else if (afterDelim) {
      if (!wantValue)
        flushBareWord();
      word.assign(1, c);
      afterDelim = false;
    } else {
      word += c;
    }
    Next();
  }
  return out;  // at end of input a word or value not yet flushed is dropped
}

std::string TxmlParser::ReadComment()
{
  std::string text;
  while (!FEof) {
    text += FCurrent;
    Next();
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "-->") == 0) {
      text.resize(text.size() - 3);
      return text;
    }
  }
  return text;
}

TxmlToken TxmlParser::GetToken()
{
  TxmlToken token;
  while (!FEof || !FPending.empty()) {
    std::string run = ReadText();
    if (run == "<") {
      std::string name = ReadName();
      if (name == "!--") {
        token.Kind = TxmlToken::tkComment;
        token.Name = ReadComment();
        return token;
      }
      if (name == "?") {
        TStringList lines;
        for (const std::string& line : ReadAttributes())
          lines.Add(line);
        FEncoding = lines.Values("encoding");
        continue;
      }
      if (name == "!") {
        ReadAttributes();
        continue;
      }
      token.Kind = TxmlToken::tkStart;
      token.Name = XmlUnescapeName(name);
      token.Attributes = ReadAttributes();
      return token;
    }
    if (run == "/>") {
      token.Kind = TxmlToken::tkEnd;
      token.Name = "/>";
      token.EmptyEnd = true;
      return token;
    }
    if (run == "</") {
      token.Kind = TxmlToken::tkEnd;
      token.Name = XmlUnescapeName(ReadName());
      ReadAttributes();
      return token;
    }
    std::string text = TrimText(run);
    if (run == ">")
      Next();
    if (!text.empty()) {
      token.Kind = TxmlToken::tkText;
      token.Name = text;
      return token;
    }
  }
  return token;
}

void TxmlParser::Parse(TStream& stream)
{
  FStream = &stream;
  FEof = false;
  FPending.clear();
  FCurrent = 0;
  FLine = 1;
  FDamage.clear();
  Next();
  FRoot->Clear();
  TxmlNode* current = FRoot;
  for (;;) {
    TxmlToken token = GetToken();
    switch (token.Kind) {
    case TxmlToken::tkStart: {
      TxmlNode* child = current->AddNamedChild(token.Name);
      for (const std::string& line : token.Attributes)
        child->Attributes.Add(line);
      current = child;
      break;
    }
    case TxmlToken::tkEnd:
      if (token.EmptyEnd) {
        // The parent of the element just ended becomes current and is marked closed.
        if (current != FRoot) {
          current = current->Parent();
          current->Closed = true;
        }
      } else {
        TxmlNode* match = current;
        while (match && !SameText(match->Name, token.Name))
          match = match == FRoot ? nullptr : match->Parent();
        if (match && match != FRoot) {
          match->Closed = true;
          current = match->Parent();
        } else {
          current = FRoot;
        }
      }
      break;
    case TxmlToken::tkComment: {
      TxmlNode* comment = current->AddChild();
      comment->IsComment = true;
      comment->Text = token.Name;
      break;
    }
    case TxmlToken::tkText:
      current->Text = XmlUnescape(token.Name);
      break;
    case TxmlToken::tkNone:
      FStream = nullptr;
      if (!FDamage.empty())
        throw EXmlParseError(FDamage);
      return;
    }
    if (token.Name.empty() && token.Kind != TxmlToken::tkComment)
      break;  // a nameless tag ends the text; an empty comment is only a comment
  }
  FStream = nullptr;
}

void TxmlParser::ParseFile(const std::string& fileName)
{
  if (!FileExists(fileName))
    return;
  TMemoryStream memory;
  memory.LoadFromFile(fileName);
  memory.SetPosition(0);
  Parse(memory);
}

std::unique_ptr<TxmlNode> LoadXmlFileUpToDamage(const std::string& fileName, std::string& damage)
{
  damage.clear();
  TxmlParser parser;
  try {
    parser.ParseFile(fileName);
  } catch (const EXmlParseError& e) {
    damage = e.Message();
  }
  return parser.TakeRoot();
}

std::unique_ptr<TxmlNode> LoadXmlFile(const std::string& fileName)
{
  TxmlParser parser;
  parser.ParseFile(fileName);
  return parser.TakeRoot();
}
