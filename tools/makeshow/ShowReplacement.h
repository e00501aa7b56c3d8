#pragma once
// How a new show takes the place of the output: it is written in a private folder beside it and
// moved in only when whole, so that the show of that name is at every moment either the earlier
// one, whole, or the new one, whole.
//
// The parts of a show name one another by bare file name, so a part can only be moved under the
// name it was written with. The later parts of the new show are therefore written under names
// that the earlier show does not use (show2 when show1 is one of its parts): they can go into
// the folder first without touching it, then the first part replaces the earlier one in one
// rename, and only then are the earlier show's later parts removed, with its journal; the folder
// is synced between these steps.
//
// makeshow removes nothing but what it wrote: a file beside the output that the earlier show
// does not name as one of its parts is never overwritten or removed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The bare names of the parts of the show in file, its own name first; empty when the file is no
// show. A chain that breaks off gives the parts before the break.
std::vector<std::string> ShowPartNames(const std::filesystem::path& file);

// Removes the private folders that makeshow runs which ended without removing theirs (killed
// outright, or the machine stopped) left in folder: named ".makeshow-PID", owned by the user,
// whose process is gone and which no process holds. A run killed while it moved its show into
// place is finished first: the files it had linked beside the output and that no show uses then
// are removed with it.
void RemoveAbandonedPrivateFolders(const std::filesystem::path& folder);

// From here an ending signal (SIGINT, SIGTERM, SIGHUP) that stops the run before the new show is
// in place says so in one line on stderr as it ends it: target was not written, and the earlier
// show of that name, when there is one, is kept. Called before anything is checked or written.
void SayWhenInterrupted(const std::filesystem::path& target);

class TShowReplacement {
public:
  // Makes the private folder beside target (after removing abandoned ones) and holds it until the
  // end; SIGINT, SIGTERM and SIGHUP remove it before they end the program. Raises EMakeShowError.
  explicit TShowReplacement(const std::filesystem::path& target);
  // Removes the private folder with whatever is left in it.
  ~TShowReplacement();
  TShowReplacement(const TShowReplacement&) = delete;
  TShowReplacement& operator=(const TShowReplacement&) = delete;

  const std::filesystem::path& PrivateFolder() const { return FPrivate; }
  // Where the new show's first part is to be written.
  std::filesystem::path StagedShow() const { return FPrivate / FTarget.filename(); }
  // Refuses at once (EMakeShowError) when a show of at least leastBytes, the first part's host
  // bytes included, would put one of the parts it needs for sure under the name of a file in the
  // way, rather than after the show is written.
  void CheckPartNames(uint64_t leastBytes) const;
  // Moves the new show into the target's place. Raises EMakeShowError, and then leaves the
  // earlier show as it was: when a later part of the new show would go to a name taken by a file
  // that is not a part of the earlier show, or when a move fails.
  void Commit();
  // The ending signal (SIGINT, SIGTERM, SIGHUP) that came once a new show was in place, or 0: it
  // does not end the program, whose run is complete by then.
  static int SignalAfterPlacing();

private:
  std::filesystem::path FTarget, FFolder, FPrivate;
  std::vector<std::filesystem::path> FPlaceholders;
};
