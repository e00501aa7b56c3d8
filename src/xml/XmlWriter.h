#pragma once
// Writes a TxmlNode tree as XML text: one element per line, two spaces of indentation per level,
// every line ended by CR LF. Line 0 is the XML declaration, line 1 the package's comment; the
// root itself is not written, its children are the top-level elements. Values and texts are
// escaped with XmlEscape; comments are written raw; every empty element takes the short form.
#include <string>

#include "platform/runtime/Stream.h"
#include "xml/XmlNode.h"

// The comment of line 1 (as the reader returns it, without "<!--" and "-->"): a node holding
// exactly this text is not written again.
extern const char* const XmlCreatedByText;

// Writes the whole text at the stream's position. Stream errors pass to the caller.
void SaveXmlToStream(TxmlNode& root, TStream& stream, const std::string& encoding);
// Puts the text in place of the file (or creates it): the file holds either its earlier text or
// the new one whole, whatever stops the write. The file keeps its permission bits, and one that
// may not be written is refused. A failure raises EFileError naming the file and the system's
// reason.
void SaveXmlToFile(TxmlNode& root, const std::string& fileName, const std::string& encoding);
// The text itself.
std::string XmlToText(TxmlNode& root, const std::string& encoding);
