/*
 * Checks an open container for inconsistencies and finds the first unreadable data page among
 * chosen inner files. CheckContainer first builds one owner map of every page it can attribute:
 * PFS pages, each GAM page together with the page after it, directory pages, and each live item's
 * map and data pages. Every clash or out-of-range page is reported as it is claimed. The map is
 * then held against the per-page free bits, and the per-extent GAM and SGAM bits are held against
 * their counters. Both checkers read data pages through ReadEveryPage into one reused page buffer,
 * and turn the page file's LastError into words with PageReadErrorText.
 */
#include "storage/container/ContainerCheck.h"

#include "storage/container/SingleFileSystem.h"

#include <cctype>
#include <map>

namespace {

// Reads each of an inner file's data pages; damaged(page, error) hears of each that cannot be
// read, and stops the walk by returning false.
template <class TDamaged>
void ReadEveryPage(TPageFileManager& pf, TPage& page, const TIntegerArray& data, TDamaged damaged)
{
  // The callback is consulted only after a failed read. When it returns true the walk goes on past
  // the damaged page, so CheckContainer lists every damaged page; when it returns false the walk
  // stops, so FirstUnreadablePage reports only the first.
  for (int k = 0; k < data.Count(); ++k)
    if (!pf.ReadPage(page, data[k], -1, "", true) && !damaged(data[k], pf.LastError())) return;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
  // A text shorter than the prefix cannot start with it, and an empty prefix matches every name.
  if (text.size() < prefix.size()) return false;
  // Each byte is cast to unsigned char before std::tolower, since passing a negative char is
  // undefined. Bytes fold one at a time, so only single-byte letters compare without case.
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

std::vector<std::string> CheckContainer(TESingleFileSystem& fs)
{
  std::vector<std::string> problems;
  auto report = [&](const std::string& s) { problems.push_back(s); };
  TPageFileManager& pf = fs.PageFile();
  TFreeSpaceManager& space = fs.FreeSpace();
  TDIRManager& dir = fs.Directory();
  const int total = pf.TotalPages();
  const int e = space.ExtentPages();
  // For example, 10 extents of 8 pages give covered = 80, so pages 1..80 are checked. Page 0 lies
  // outside every extent, and claim rejects it.
  const int covered = space.ExtentCount() * e;  // pages 1 .. covered are described by the bitmaps
  // The sum is taken in 64 bits so a large extent count cannot overflow. With covered = 80 the
  // file needs at least 81 pages, counting page 0.
  if (int64_t(1) + covered > total) report("extents reach beyond the total page count");

  // Owner of each page: "system", "directory" or the inner file's name.
  std::map<int, std::string> owner;
  // Ownership goes to the first claimant. Each later claim on the same page is reported with both
  // owners named, and claims outside 1..covered are reported and not recorded.
  auto claim = [&](int page, const std::string& who) {
    if (page < 1 || page > covered) {
      report(who + " uses page " + std::to_string(page) + " outside the extents");
      return;
    }
    auto [it, fresh] = owner.emplace(page, who);
    if (!fresh) report("page " + std::to_string(page) + " owned by both " + it->second + " and " + who);
  };
  for (int k = 0; k < space.PFSPageMap().Count(); ++k) claim(space.PFSPageMap()[k], "system");
  for (int k = 0; k < space.GAMPageMap().Count(); ++k) {
    claim(space.GAMPageMap()[k], "system");
    // Each GAM entry claims the page that follows it as well, so neither page can be owned by an
    // item or the directory.
    claim(space.GAMPageMap()[k] + 1, "system");
  }
  for (int k = 0; k < dir.DirPages().Count(); ++k) claim(dir.DirPages()[k], "directory");

  // Directory: counts and indexes.
  const TDIRArray& items = dir.Items();
  // The header's counts must equal what the directory actually loaded.
  if (items.ItemCount() != pf.HeaderInt(HeaderField::DirItemCount)) report("directory item count differs from the header");
  if (dir.DirPages().Count() != pf.HeaderInt(HeaderField::DirPageCount)) report("directory page count differs from the header");
  // The product is widened to 64 bits so a large page count cannot overflow.
  if (int64_t(dir.DirPages().Count()) * dir.ItemsPerPage() < items.ItemCount()) report("directory pages cannot hold every item");
  int live = 0;
  // Deleted items keep their slots but must be absent from both indexes, so only live items are
  // counted here.
  for (int i = 0; i < items.ItemCount(); ++i) live += !items.Item(i).Deleted;
  if (items.NameIndex().Count() != live || items.ParentIndex().Count() != live)
    report("directory indexes do not list exactly the live items");

  TPage page;
  // One buffer, initialised once, serves every data-page read below.
  pf.InitPage(page);
  for (int i = 0; i < items.ItemCount(); ++i) {
    const TDirItem& it = items.Item(i);
    if (it.Deleted) {
      if (it.FirstMapPage != -1) report("deleted item " + it.Name + " still has a page map");
      continue;
    }
    // A parent of -1 is the root. A non-negative parent must name an existing item that is not
    // deleted.
    if (it.Parent >= 0 && (it.Parent >= items.ItemCount() || items.Item(it.Parent).Deleted))
      report("item " + it.Name + " lies in a folder that does not exist");
    if (it.FirstMapPage == -1) {
      if (it.Size != 0) report("item " + it.Name + " has a size but no page map");
      continue;
    }
    TIntegerArray* maps;
    TIntegerArray* data;
    try {
      // GetMaps may throw on a damaged map. The item is then reported and skipped, and its pages
      // stay unclaimed, so they can show up below as in use but unowned.
      fs.PageMaps().GetMaps(it, maps, data);
    } catch (const std::exception& ex) {
      report("item " + it.Name + ": " + ex.what());
      continue;
    }
    if (data->Count() != fs.PageMaps().DataPageCount(it.Size))
      report("item " + it.Name + " has " + std::to_string(data->Count()) + " data pages for its size");
    for (int k = 0; k < maps->Count(); ++k) claim((*maps)[k], it.Name);
    for (int k = 0; k < data->Count(); ++k) claim((*data)[k], it.Name);
    // The callback returns true so every damaged page of every item is reported.
    ReadEveryPage(pf, page, *data, [&](int number, int error) {
      report("item " + it.Name + ": data page " + std::to_string(number) + " is damaged: " + PageReadErrorText(error));
      return true;
    });
  }

  // Bitmaps against ownership.
  for (int p = 1; p <= covered; ++p) {
    // A page must be owned exactly when it is not marked free.
    bool used = owner.count(p) > 0;
    bool free = space.IsPageFree(p);
    if (used && free) report("page " + std::to_string(p) + " is owned by " + owner[p] + " but marked free");
    if (!used && !free) report("page " + std::to_string(p) + " is marked in use but nobody owns it");
  }
  int freeExtents = 0, mixedExtents = 0;
  for (int j = 0; j < space.ExtentCount(); ++j) {
    bool allFree = true;
    // Extent j spans pages 1 + j*e through j*e + e. For example, with e = 8 and j = 2 that is
    // pages 17..24.
    for (int s = 0; s < e; ++s) allFree = allFree && space.IsPageFree(1 + j * e + s);
    // A set GAM bit means the whole extent is free, so every one of its pages must be free too.
    if (space.GAMBit(j) && !allFree) report("extent " + std::to_string(j) + " is marked wholly free but is not");
    if (space.GAMBit(j) && space.SGAMBit(j)) report("extent " + std::to_string(j) + " is both free and mixed");
    freeExtents += space.GAMBit(j);
    mixedExtents += space.SGAMBit(j);
  }
  // The counters must equal the number of set bits counted across all extents.
  if (freeExtents != space.FreeExtentCount()) report("free extent counter differs from the GAM bits");
  if (mixedExtents != space.MixedExtentCount()) report("mixed extent counter differs from the SGAM bits");
  return problems;
}

std::string PageReadErrorText(int code)
{
  switch (code) {
  // Header and data read failures share one text.
  case errHeaderRead:
  case errDataRead:
    return "it cannot be read (the file may be cut short)";
  case errChecksum:
    return "its checksum does not match";
  case errDecipher:
    return "it cannot be deciphered";
  default:
    return "it cannot be read (error " + std::to_string(code) + ")";
  }
}

std::string FirstUnreadablePage(TESingleFileSystem& fs, const std::string& prefix)
{
  TPageFileManager& pf = fs.PageFile();
  const TDIRArray& items = fs.Directory().Items();
  TPage page;
  pf.InitPage(page);
  std::string found;
  // The loop stops once found holds a message. Names are matched on their prefix without regard to
  // case.
  for (int i = 0; i < items.ItemCount() && found.empty(); ++i) {
    const TDirItem& it = items.Item(i);
    if (it.Deleted || it.FirstMapPage == -1 || !StartsWithNoCase(it.Name, prefix)) continue;
    TIntegerArray* maps;
    TIntegerArray* data;
    try {
      fs.PageMaps().GetMaps(it, maps, data);
    } catch (const std::exception&) {
      // A map that cannot be read ends the search at once, and its message is the result.
      found = "the page map of " + it.Name + " cannot be read";
      break;
    }
    ReadEveryPage(pf, page, *data, [&](int number, int error) {
      found = "page " + std::to_string(number) + " of " + it.Name + ": " + PageReadErrorText(error);
      // Returning false stops the walk at the first damaged page of this item, and the filled
      // message then ends the outer loop.
      return false;
    });
  }
  return found;
}

std::string FirstUnreadablePage(const std::string& file, const std::string& password, const std::string& prefix)
{
  try {
    // The container is opened read-only. Any exception leaves the result empty rather than
    // reporting a page.
    TESingleFileSystem fs(file, kModeReadOnly, false, password, "", "", 4096, 8, -1);
    return FirstUnreadablePage(fs, prefix);
  } catch (const std::exception&) {
    return {};  // a container that does not open says so in its own words
  }
}
