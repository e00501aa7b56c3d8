#pragma once
// The engine's own words about a file it cannot read ("TFreeSpaceManager.LoadPFS - can not load
// page, pageNo = 1", "TAbstractFile.ReadBuffer - Stream read error") tell a user nothing they can
// act on: the programs say instead which file is damaged and where, and keep the engine's words
// for --verbose.
#include <string>

// Whether text holds the engine's words at all: one of its class names ("TDbDataset.").
bool HasEngineWords(const std::string& text);

// Whether a message is the engine's words about something it could not read in a file ("TClass.
// Method - ..." or "Stream read error" with reading, loading, a checksum or a corrupt header in
// it), rather than a message written for the user.
bool IsDamageReport(const std::string& message);
// The part of the file the engine's words name ("its header", "its free-space map (page 1)", "its
// directory (page 3)", "a page map", "a stored value"); empty when they name none.
std::string DamagedPart(const std::string& message);
// A failure as the user reads it. A damage report becomes "<file> is damaged: <what> cannot be
// read", what being the caller's or else the part the words name ("<file> is damaged" when
// neither says), with the engine's words after it in brackets when verbose. Other engine words
// become "<file>: failed", with the words in brackets when verbose (else where to find them); a
// message written for the user stays as it is.
std::string UserFailureText(const std::string& message, const std::string& file, bool verbose,
                            const std::string& what = {});
