#pragma once
// The lenient XML reader. It turns a byte stream into a TxmlNode tree and recovers from bad XML
// (the one failure: a quoted attribute value that the end of input cuts off raises
// EXmlParseError naming its line once the tree holds what came before, rather than losing the
// attribute unseen): it keeps no DOCTYPE, CDATA or processing instruction (only the encoding of the XML
// declaration), matches unbalanced end tags upward or falls back to the root, turns stray ">"
// and text outside elements into text, and accepts the end of input wherever it falls.
// Text is 8-bit bytes throughout; nothing is transcoded whatever the declared encoding.
//
// Tokens (one byte read per stream read; "Pending" is look-ahead the next read takes first):
//   "<" name attributes ">"     start tag (a name may contain "-"; "?" and "!" are names alone)
//   "/>"                        end of the current element (also after text: "x/>")
//   "</" name ... ">"           end tag, matched from the current node upward
//   "<!--" ... "-->"            comment, raw text, ended at the first "-->"
//   "<?" ... ">"                declaration: only its "encoding" value is kept
//   "<!" ... ">"                dropped
//   anything else               a text run, trimmed; a blank run is passed over
// An attribute value is quoted ("...") or bare: a bare value is the text after "=" up to the next
// whitespace, ">" or "/>".
// Building stops at the end of input and after a tag with an empty name ("</>" or "<" at the very
// end); a comment of any length, the empty one included, is kept and building goes on.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Stream.h"
#include "xml/XmlNode.h"

// A growable byte buffer with a stream face; the tokenizer collects runs in it.
class TBufferedString : public TStream {
public:
  static constexpr size_t GrowthStep = 16384;
  TBufferedString() { FData.reserve(GrowthStep); }

  void Clear();
  std::string GetText() const { return FData; }
  bool IsEmpty() const { return FData.empty(); }
  void AppendChar(char c) { FData.push_back(c); }
  bool IsChar(char c) const { return FData.size() == 1 && FData[0] == c; }
  void AppendBuffer(const TBufferedString& other) { FData += other.FData; }
  const std::string& Data() const { return FData; }

  // Reads nothing: the position is always the end.
  int64_t Read(void* buffer, int64_t count) override;
  // Appends count bytes; returns count.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;

private:
  std::string FData;
};

// Text that cannot be read as XML; the message names the line (counted from 1).
class EXmlParseError : public Exception {
public:
  using Exception::Exception;
};

struct TxmlToken {
  enum TKind : uint8_t { tkStart = 0, tkEnd = 1, tkComment = 2, tkText = 3, tkNone = 4 };
  TKind Kind = tkNone;
  std::string Name;        // tag name, comment text, text run, or "/>"
  bool EmptyEnd = false;   // the "/>" of an empty element (an end tag may name an element "/>")
  // The attribute lines of a start tag ("name=value", or a bare word), one per entry: a value may
  // hold line breaks (written as character references), which a text of lines would split.
  std::vector<std::string> Attributes;
};

class TxmlParser {
public:
  // Parses into root, or into a new root named "Root" when root is nullptr. The parser never
  // owns the root: take a new one with TakeRoot.
  explicit TxmlParser(TxmlNode* root = nullptr);
  TxmlParser(const TxmlParser&) = delete;
  TxmlParser& operator=(const TxmlParser&) = delete;

  // Reads the stream from its position to its end into the root (its children are replaced).
  void Parse(TStream& stream);
  // Reads a whole file; a missing file leaves the tree as it is.
  void ParseFile(const std::string& fileName);

  TxmlNode* Root() const { return FRoot; }
  // Hands over the root this parser made (nullptr when the caller gave the root).
  std::unique_ptr<TxmlNode> TakeRoot() { return std::move(FOwnRoot); }
  const std::string& Encoding() const { return FEncoding; }

  TxmlToken GetToken();

private:
  void Next();
  std::string ReadText();
  std::string ReadName();
  std::vector<std::string> ReadAttributes();
  std::string ReadQuoted(bool& closed);
  std::string ReadComment();

  std::unique_ptr<TxmlNode> FOwnRoot;
  TxmlNode* FRoot;
  std::string FEncoding;
  TStream* FStream = nullptr;
  char FCurrent = 0;
  bool FEof = true;
  int FLine = 1;  // of the current byte
  std::string FPending;
  std::string FDamage;  // why the text cannot be read, found at its end
};

// A new tree read from a file (empty when the file is missing); the caller owns it.
std::unique_ptr<TxmlNode> LoadXmlFile(const std::string& fileName);
// The same for a file that may be damaged: a text that cannot be read gives the tree read up to
// the damage (a tag cut inside a value keeps the attributes before it), and damage takes the
// reader's message (empty when the whole text was read). Other errors (a file that cannot be
// opened) raise.
std::unique_ptr<TxmlNode> LoadXmlFileUpToDamage(const std::string& fileName, std::string& damage);
