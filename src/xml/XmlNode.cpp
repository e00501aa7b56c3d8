#include "xml/XmlNode.h"

#include <algorithm>
#include <cmath>

#include "xml/Helpers.h"
#include "xml/XmlParser.h"

// ---- text helpers ----

std::string XmlEscape(const std::string& s)
{
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
    case '"': out += "&quot;"; break;
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    // A reader turns a raw line break or tab in a value into a space; as references they read
    // back as themselves, here and in any XML reader.
    case '\r': out += "&#13;"; break;
    case '\n': out += "&#10;"; break;
    case '\t': out += "&#9;"; break;
    default: out += c; break;
    }
  }
  return out;
}

namespace {

void AppendUtf8(std::string& out, uint32_t code)
{
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A character reference "&#ddd;" or "&#xhhh;" starting at s[i] ("&"): its code point and the
// position after its ";". False for anything else (no digits, no ";", a code point that is no
// character: 0, a surrogate or above U+10FFFF).
bool ReadCharReference(const std::string& s, size_t i, uint32_t& code, size_t& next)
{
  size_t p = i + 2;
  const bool hex = p < s.size() && (s[p] == 'x' || s[p] == 'X');
  if (hex)
    ++p;
  uint32_t value = 0;
  size_t digits = 0;
  for (; p < s.size() && s[p] != ';'; ++p, ++digits) {
    const int digit = DigitValue(s[p], hex);
    if (digit < 0)
      return false;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (value > 0x10FFFF)
      return false;
  }
  if (p >= s.size() || digits == 0 || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
    return false;
  code = value;
  next = p + 1;
  return true;
}

}  // namespace

std::string XmlUnescape(const std::string& s)
{
  // The five entities of XML, and "&nbsp;" that earlier texts may hold (read as a space).
  static const struct {
    const char* text;
    char value;
  } entities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}, {"nbsp;", ' '}};
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    if (i + 1 >= n)
      break;  // a trailing "&" is dropped
    if (s[i + 1] == '#') {
      // A character reference gives its character in UTF-8; anything else after "&#" stays in
      // the text as it was written.
      uint32_t code;
      size_t next;
      if (ReadCharReference(s, i, code, next)) {
        AppendUtf8(out, code);
        i = next;
      } else {
        out += "&#";
        i += 2;
      }
      continue;
    }
    bool matched = false;
    for (const auto& e : entities) {
      size_t len = std::char_traits<char>::length(e.text);
      if (s.compare(i + 1, len, e.text) == 0) {
        out += e.value;
        i += 1 + len;
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += s[i + 1];  // an unknown entity keeps the byte after "&"
      i += 2;
    }
  }
  return out;
}

// The bytes that end a name when the reader reads one (its delimiters and "?"), the "&" that
// starts a reference, and a leading "!" (which makes a comment or a declaration).
static bool NeedsNameEscape(const std::string& name, size_t i)
{
  switch (name[i]) {
  case '\0': case '\t': case '\n': case '\r': case ' ': case '/': case '>': case '?': case '&':
    return true;
  case '!':
    return i == 0;
  default:
    return false;
  }
}

std::string XmlEscapeName(const std::string& name)
{
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (NeedsNameEscape(name, i))
      out += "&#" + std::to_string(static_cast<unsigned char>(name[i])) + ";";
    else
      out += name[i];
  }
  return out;
}

void ElementTextBounds(const std::string& text, size_t& begin, size_t& end)
{
  auto trimmed = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  begin = 0;
  end = text.size();
  while (begin < end && trimmed(text[begin]))
    ++begin;
  while (end > begin && trimmed(text[end - 1]))
    --end;
}

std::string XmlUnescapeName(const std::string& name)
{
  if (name.find("&#") == std::string::npos)
    return name;
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    // Only "&#" + one to three decimal digits + ";" of a byte value is a reference here; any
    // other "&" is the byte itself, as earlier texts wrote it.
    if (name.compare(i, 2, "&#") == 0) {
      size_t p = i + 2;
      unsigned value = 0;
      while (p < name.size() && p < i + 5 && name[p] >= '0' && name[p] <= '9')
        value = value * 10 + static_cast<unsigned>(name[p++] - '0');
      if (p > i + 2 && p < name.size() && name[p] == ';' && value <= 255) {
        out += static_cast<char>(value);
        i = p + 1;
        continue;
      }
    }
    out += name[i++];
  }
  return out;
}

std::string StripAmpersands(const std::string& s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size())
        out += s[++i];  // the byte after a removed "&" is kept, even another "&"
    } else {
      out += s[i];
    }
  }
  return out;
}

int PosFrom(const std::string& subStr, const std::string& s, int start)
{
  if (subStr.empty())
    return 0;
  size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
  if (from > s.size())
    return 0;
  size_t p = s.find(subStr, from);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

static bool ValuesMatch(const std::string& a, const std::string& b)
{
  return SameText(StripAmpersands(a), StripAmpersands(b));
}

bool AttributesMatch(const TxmlNode& templ, const TxmlNode& node, const std::string& attrName)
{
  if (!attrName.empty())
    return ValuesMatch(templ.GetAttribute(attrName), node.GetAttribute(attrName));
  if (templ.Attributes.Count() != node.Attributes.Count())
    return false;
  for (int i = 0; i < templ.Attributes.Count(); ++i) {
    std::string name = templ.Attributes.Names(i);
    if (!ValuesMatch(templ.GetAttribute(name), node.GetAttribute(name)))
      return false;
  }
  return true;
}

bool HasAttributes(const TxmlNode& node, const TStringList& lines)
{
  for (int i = 0; i < lines.Count(); ++i)
    if (!ValuesMatch(lines.ValueFromIndex(i), node.GetAttribute(lines.Names(i))))
      return false;
  return true;
}

// ---- TxmlNode ----

TxmlNode::TxmlNode() : Closed(true), FSelf(std::make_shared<TxmlNode*>(this)) {}

TxmlNode::~TxmlNode()
{
  *FSelf = nullptr;
  // A child deleted directly leaves its parent's list instead of dangling in it.
  if (FParent) {
    auto& siblings = FParent->FChildren;
    int index = FParent->IndexOfChild(this);
    (void)siblings[static_cast<size_t>(index)].release();
    siblings.erase(siblings.begin() + index);
    FParent = nullptr;
  }
  Clear();
}

TxmlNode* TxmlNode::Adopt(std::unique_ptr<TxmlNode> child)
{
  return Adopt(std::move(child), ChildCount());
}

TxmlNode* TxmlNode::Adopt(std::unique_ptr<TxmlNode> child, int index)
{
  if (!child || child->FParent)
    throw Exception("Only a node without a parent can be adopted");
  // A parentless node can be an ancestor of this one only when it is this node or the top of
  // its tree, which a node without children cannot be; so fresh nodes skip the walk.
  if (child.get() == this || child->ChildCount() > 0)
    for (TxmlNode* p = this; p; p = p->FParent)
      if (p == child.get())
        throw Exception("A node cannot move under its own subtree");
  child->FParent = this;
  TxmlNode* raw = child.get();
  FChildren.insert(FChildren.begin() + index, std::move(child));
  return raw;
}

void TxmlNode::Clear()
{
  // Frees the subtree without recursion, so that a deeply nested tree (a text of many open
  // tags) cannot exhaust the stack: each node is emptied of its children before it is freed.
  std::vector<std::unique_ptr<TxmlNode>> pending;
  pending.swap(FChildren);
  while (!pending.empty()) {
    std::unique_ptr<TxmlNode> node = std::move(pending.back());
    pending.pop_back();
    node->FParent = nullptr;
    for (auto& c : node->FChildren)
      pending.push_back(std::move(c));
    node->FChildren.clear();
  }
}

TxmlNode* TxmlNode::Child(int index) const
{
  if (index < 0)
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return index < ChildCount() ? FChildren[static_cast<size_t>(index)].get() : nullptr;
}

int TxmlNode::IndexOfChild(const TxmlNode* node) const
{
  for (size_t i = 0; i < FChildren.size(); ++i)
    if (FChildren[i].get() == node)
      return static_cast<int>(i);
  return -1;
}

TxmlNode* TxmlNode::FindChild(const std::string& name) const
{
  if (name.empty())
    return const_cast<TxmlNode*>(this);
  int index = -1;
  return FindNextChild(name, index);
}

TxmlNode* TxmlNode::FindNextChild(const std::string& name, int& index) const
{
  for (int i = std::max(index + 1, 0); i < ChildCount(); ++i)
    if (SameText(FChildren[static_cast<size_t>(i)]->Name, name)) {
      index = i;
      return FChildren[static_cast<size_t>(i)].get();
    }
  return nullptr;
}

TxmlNode* TxmlNode::AddChild()
{
  return InsertChild(ChildCount());
}

TxmlNode* TxmlNode::AddNamedChild(const std::string& name)
{
  TxmlNode* child = Adopt(std::make_unique<TxmlNode>(), ChildCount());
  child->Closed = false;
  child->Name = name;
  return child;
}

TxmlNode* TxmlNode::InsertChild(int index)
{
  if (index < 0 || index > ChildCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return Adopt(std::make_unique<TxmlNode>(), index);  // made without a parent: Closed
}

void TxmlNode::DeleteChild(int index)
{
  if (index < 0 || index >= ChildCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  std::unique_ptr<TxmlNode> child = std::move(FChildren[static_cast<size_t>(index)]);
  FChildren.erase(FChildren.begin() + index);
  child->FParent = nullptr;
}

void TxmlNode::DeleteChildNamed(const std::string& name)
{
  int index = -1;
  if (FindNextChild(name, index))
    DeleteChild(index);
}

void TxmlNode::RemoveChild(TxmlNode* node)
{
  int index = IndexOfChild(node);
  if (index >= 0)
    DeleteChild(index);
}

void TxmlNode::Delete()
{
  if (!FParent)
    throw Exception("A root node cannot delete itself");
  FParent->RemoveChild(this);
}

std::unique_ptr<TxmlNode> TxmlNode::Detach()
{
  if (!FParent)
    return nullptr;
  TxmlNode* parent = FParent;
  int index = parent->IndexOfChild(this);
  std::unique_ptr<TxmlNode> self = std::move(parent->FChildren[static_cast<size_t>(index)]);
  parent->FChildren.erase(parent->FChildren.begin() + index);
  FParent = nullptr;
  return self;
}

void TxmlNode::SetParent(TxmlNode* newParent)
{
  if (newParent == FParent)
    return;
  if (!newParent)
    throw Exception("A node is detached from its parent with Detach");
  for (TxmlNode* p = newParent; p; p = p->FParent)
    if (p == this)
      throw Exception("A node cannot move under its own subtree");
  // A node without a parent belongs to whoever made it; it is handed over with Adopt instead.
  if (!FParent)
    throw Exception("A node without a parent cannot be moved");
  newParent->Adopt(Detach());
}

void TxmlNode::ExchangeChildren(int index1, int index2)
{
  if (index1 < 0 || index1 >= ChildCount())
    throw EListError("List index out of bounds (" + std::to_string(index1) + ")");
  if (index2 < 0 || index2 >= ChildCount())
    throw EListError("List index out of bounds (" + std::to_string(index2) + ")");
  std::swap(FChildren[static_cast<size_t>(index1)], FChildren[static_cast<size_t>(index2)]);
}

TxmlNode* TxmlNode::FindPath(const std::string& path, bool canCreate)
{
  int count = WordCount(path, "\\");
  if (count == 0)
    return nullptr;
  TxmlNode* node = this;
  for (int i = 1; i <= count; ++i) {
    std::string part = ExtractWord(path, i, "\\");
    TxmlNode* next = node->FindChild(part);
    if (!next) {
      if (!canCreate)
        return nullptr;
      next = node->AddChild();
      next->Name = part;
    }
    node = next;
  }
  return node;
}

std::string TxmlNode::GetPath() const
{
  std::string path = Name;
  for (const TxmlNode* p = FParent; p; p = p->FParent)
    path = p->Name + "\\" + path;
  return path;
}

TxmlNode* TxmlNode::FindChildByAttribute(const std::string& name, const std::string& attrName,
                                         const std::string& value) const
{
  for (const auto& c : FChildren)
    if ((name.empty() || SameText(c->Name, name)) && ValuesMatch(c->GetAttribute(attrName), value))
      return c.get();
  return nullptr;
}

TxmlNode* TxmlNode::FindChildByAttributes(const std::string& name, const std::string& attrText) const
{
  TStringList lines;
  lines.SetText(attrText);
  for (const auto& c : FChildren)
    if (SameText(c->Name, name) && HasAttributes(*c, lines))
      return c.get();
  return nullptr;
}

TxmlNode* TxmlNode::FindChildByValue(const std::string& name, const std::string& attrName,
                                     const std::string& value) const
{
  TStringList lines;
  lines.Add(attrName + "=" + value);
  for (const auto& c : FChildren)
    if ((name.empty() || SameText(c->Name, name)) && HasAttributes(*c, lines))
      return c.get();
  return nullptr;
}

TxmlNode* TxmlNode::FindDescendantByValue(const std::string& name, const std::string& attrName,
                                          const std::string& value)
{
  if (TxmlNode* found = FindChildByValue(name, attrName, value))
    return found;
  for (const auto& c : FChildren)
    if (TxmlNode* found = c->FindDescendantByValue(name, attrName, value))
      return found;
  return nullptr;
}

TxmlNode* TxmlNode::FindMatchingChild(const TxmlNode& templ, const std::string& attrName) const
{
  for (const auto& c : FChildren)
    if (SameText(StripAmpersands(c->Name), StripAmpersands(templ.Name)) && AttributesMatch(templ, *c, attrName))
      return c.get();
  return nullptr;
}

void TxmlNode::Merge(TxmlNode& source, const std::string& attrName)
{
  if (&source == this)
    return;
  int i = 0;
  while (i < source.ChildCount()) {
    TxmlNode* child = source.Child(i);
    if (TxmlNode* partner = FindMatchingChild(*child, attrName)) {
      partner->Merge(*child, attrName);
      ++i;
    } else {
      child->SetParent(this);  // moved: the next child is now at i
    }
  }
}

void TxmlNode::MergeFile(const std::string& fileName, const std::string& attrName)
{
  std::unique_ptr<TxmlNode> tree = LoadXmlFile(fileName);  // freed when the merge is done
  Merge(*tree, attrName);
}

// A copy of a whole subtree, made before copying a node into its own subtree so that the copy
// does not walk into what it adds.
static void CopyFields(TxmlNode& to, const TxmlNode& from)
{
  to.Name = from.Name;
  to.Text = from.Text;
  to.IsComment = from.IsComment;
  to.Closed = from.Closed;
  to.Attributes.Assign(from.Attributes);
}

static void CloneChildren(TxmlNode& to, const TxmlNode& from)
{
  for (int i = 0; i < from.ChildCount(); ++i) {
    TxmlNode* child = to.AddChild();
    CopyFields(*child, *from.Child(i));
    CloneChildren(*child, *from.Child(i));
  }
}

static std::unique_ptr<TxmlNode> CloneTree(const TxmlNode& source)
{
  auto copy = std::make_unique<TxmlNode>();
  CopyFields(*copy, source);
  CloneChildren(*copy, source);
  return copy;
}

TxmlNode* TxmlNode::CopyNode(const TxmlNode& source, bool deep)
{
  for (const TxmlNode* p = this; p; p = p->FParent)
    if (p == &source) {
      std::unique_ptr<TxmlNode> snapshot = CloneTree(source);
      return CopyNode(*snapshot, deep);
    }
  if (!deep) {
    for (int i = 0; i < source.ChildCount(); ++i)
      CopyNode(*source.Child(i), true);
    return this;
  }
  TxmlNode* target = FindChildByAttribute(source.Name, "Name", source.GetAttribute("Name"));
  if (!target || !SameText(target->Name, source.Name)) {
    target = AddChild();
    target->Name = source.Name;
  }
  target->Attributes.Assign(source.Attributes);
  target->Text = source.Text;
  target->IsComment = source.IsComment;
  for (int i = 0; i < source.ChildCount(); ++i)
    target->CopyNode(*source.Child(i), true);
  return target;
}

void TxmlNode::SortChildren(const std::string& attrName, bool descending)
{
  auto compare = [&](const std::unique_ptr<TxmlNode>& a, const std::unique_ptr<TxmlNode>& b) {
    int r;
    if (attrName.empty()) {
      r = CompareText(a->Name, b->Name);
    } else {
      std::string va = a->GetAttribute(attrName);
      std::string vb = b->GetAttribute(attrName);
      if (va.empty() && vb.empty()) {
        r = CompareStr(a->Attributes.Text(), b->Attributes.Text());
      } else {
        int32_t ia = StrToIntDef(va, 0), ib = StrToIntDef(vb, 0);
        r = ia < ib ? -1 : (ia > ib ? 1 : CompareText(va, vb));
      }
    }
    return descending ? r > 0 : r < 0;
  };
  std::stable_sort(FChildren.begin(), FChildren.end(), compare);
}

static const char* const ChoiceDelims = ",;";

int TxmlNode::ReadChoice(const std::string& name, const std::string& choices, int defaultValue) const
{
  std::string value = GetAttribute(name);
  int count = WordCount(choices, ChoiceDelims);
  for (int i = 1; i <= count; ++i)
    if (SameText(ExtractWord(choices, i, ChoiceDelims), value))
      return i - 1;
  return defaultValue;
}

void TxmlNode::WriteChoice(const std::string& name, const std::string& choices, int index)
{
  SetAttribute(name, ExtractWord(choices, index + 1, ChoiceDelims));
}

uint64_t TxmlNode::ReadSet(const std::string& name, const std::string& choices, uint64_t defaultValue) const
{
  std::string value = GetAttribute(name);
  if (value.empty())
    return defaultValue;
  if (std::string("([{").find(value.front()) != std::string::npos)
    value.erase(0, 1);
  if (!value.empty() && std::string(")]}").find(value.back()) != std::string::npos)
    value.pop_back();
  uint64_t result = 0;
  int words = WordCount(value, " ,;");
  int count = WordCount(choices, ChoiceDelims);
  for (int w = 1; w <= words; ++w) {
    std::string word = ExtractWord(value, w, " ,;");
    for (int i = 1; i <= count && i <= 64; ++i)
      if (SameText(ExtractWord(choices, i, ChoiceDelims), word)) {
        result |= uint64_t(1) << (i - 1);
        break;
      }
  }
  return result;
}

void TxmlNode::WriteSet(const std::string& name, const std::string& choices, uint64_t value)
{
  std::string text;
  int count = std::min(WordCount(choices, ChoiceDelims), 64);
  for (int i = 0; i < count; ++i)
    if (value & (uint64_t(1) << i)) {
      if (!text.empty())
        text += ',';
      text += ExtractWord(choices, i + 1, ChoiceDelims);
    }
  SetAttribute(name, "[" + text + "]");
}

// Dates are written "mmddyyyy", times "hh:nn:ss" (".zzz" added when there are milliseconds); a
// value with both gives "mmddyyyy hh:nn:ss", a whole day the date alone, day 0 the time alone.
static std::string TimeText(TDateTime value)
{
  std::string text = FormatDateTime("hh:nn:ss", value);
  if (DateTimeToTimeStamp(value).Time % 1000 != 0)
    text += FormatDateTime(".zzz", value);
  return text;
}

void TxmlNode::WriteDateTime(const std::string& name, TDateTime value)
{
  double day = std::trunc(value);
  std::string text;
  if (day == 0)
    text = TimeText(value);
  else if (value == day)
    text = FormatDateTime("mmddyyyy", value);
  else
    text = FormatDateTime("mmddyyyy", value) + " " + TimeText(value);
  SetAttribute(name, text);
}

// Two-digit years of earlier texts: the century that puts the year within 50 years before and
// 49 after the current year.
static int FullYear(int twoDigits)
{
  int current, month, day;
  DecodeDate(Date(), current, month, day);
  int year = current - current % 100 + twoDigits;
  if (year > current + 49)
    year -= 100;
  else if (year < current - 50)
    year += 100;
  return year;
}

// "mmddyyyy", or the "mmddyy" of earlier texts (taken from the last six characters).
static TDateTime ReadDatePart(const std::string& text)
{
  TDateTime date;
  int32_t m, d, y;
  const bool fourDigits = text.size() == 8;
  if (text.size() >= 6) {
    std::string digits = fourDigits ? text : text.substr(text.size() - 6);
    if (TryStrToInt(digits.substr(0, 2), m) && TryStrToInt(digits.substr(2, 2), d) &&
        TryStrToInt(digits.substr(4), y) && y >= 0 &&
        TryEncodeDate(fourDigits ? y : FullYear(y), m, d, date))
      return date;
  }
  return Date();  // an invalid date reads as today
}

// "hh:nn:ss" with optional ".zzz"; the milliseconds since midnight, 0 when invalid.
static int32_t ReadTimePart(const std::string& text)
{
  int32_t h = 0, n = 0, s = 0, z = 0;
  std::string seconds = ExtractWord(text, 3, ":");
  size_t dot = seconds.find('.');
  if (dot != std::string::npos) {
    if (!TryStrToInt(seconds.substr(dot + 1), z) || z < 0 || z > 999)
      return 0;
    seconds.resize(dot);
  }
  TDateTime time;
  if (WordCount(text, ":") == 3 && TryStrToInt(ExtractWord(text, 1, ":"), h) &&
      TryStrToInt(ExtractWord(text, 2, ":"), n) && TryStrToInt(seconds, s) && TryEncodeTime(h, n, s, z, time))
    return ((h * 60 + n) * 60 + s) * 1000 + z;
  return 0;
}

// A date and a time of day as one value: the time counts forward from the date's midnight, also
// before 1899-12-30, where the value is negative.
static TDateTime WithTime(TDateTime date, int32_t milliseconds)
{
  TTimeStamp stamp = DateTimeToTimeStamp(date);
  stamp.Time = milliseconds;
  return TimeStampToDateTime(stamp);
}

TDateTime TxmlNode::ReadDateTime(const std::string& name) const
{
  std::string value = GetAttribute(name);
  size_t space = value.find(' ');
  if (space != std::string::npos)
    return WithTime(ReadDatePart(value.substr(0, space)), ReadTimePart(value.substr(space + 1)));
  if (value.find(':') == std::string::npos)
    return ReadDatePart(value);
  return WithTime(0, ReadTimePart(value));
}

bool TxmlNode::CheckNodes() const
{
  std::vector<const TxmlNode*> pending{this};
  while (!pending.empty()) {
    const TxmlNode* node = pending.back();
    pending.pop_back();
    for (const auto& c : node->FChildren)
      pending.push_back(c.get());
  }
  return true;
}
