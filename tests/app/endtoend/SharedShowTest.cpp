// Players that share a show file with other programs: two players of one show (a preview beside
// the full screen) both play it and neither writes it; a show copied over the one a player plays
// is left whole by the player, which plays on: a table it reads follows the file to its new
// content, and a slide it can no longer read is passed over and said once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "ShowProcess.h"
#include "support/XvfbDisplay.h"

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A show database file (no executable) of its own name: the pictures, one second each, looping.
std::string PackDatabase(const std::string& name, const std::vector<std::string>& pictures) {
  const fs::path dir = PackedDir();
  fs::create_directories(dir);
  const std::string out = (dir / name).string();
  fs::remove(out);
  std::string cmd = std::string(MAKESHOW) + " -q -o " + out + " --interval 1 --loop --duration 100 --background '#802010'";
  for (const std::string& picture : pictures) cmd += " " + Jpeg + picture;
  cmd += " 2>" + (dir / (name + ".log")).string();
  return Shell(cmd) == 0 ? out : std::string();
}

// The show's background at the screen's corner and a picture in its middle (not a black screen
// with a message box on it).
bool PlaysPictures(const TScreenShot& shot) { return shot.IsBackground(2, 2) && shot.PictureSamples() > 5; }

// Whether an open of the file holds its reader's lock (in /proc/locks, by inode): a player that
// has opened its show.
bool HeldByAReader(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string inode = ":";
  inode += std::to_string(st.st_ino);
  inode += ' ';
  for (std::string line; std::getline(locks, line);)
    if (line.find("OFDLCK") != std::string::npos && line.find("READ") != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  return false;
}

TEST(SharedShow, TwoPlayersPlayOneShowAndNeitherWritesIt) {
  TXvfbDisplay first, second;
  if (!first.Ok() || !second.Ok()) GTEST_SKIP() << "Xvfb is not available";
  const std::string show = PackDatabase("shared.db", {"hopper.jpg", "testorig.jpg"});
  ASSERT_FALSE(show.empty()) << "makeshow failed";
  const std::string before = ReadText(show);
  const fs::path errors = PackedDir() / "shared-errors";
  fs::create_directories(errors);
  TShowProcess a(SLIDESHOW, first.Display(), {show}, {}, (errors / "a.txt").string());
  TScreenShot shot;
  ASSERT_TRUE(PollScreen(first.Display(), a, PlaysPictures, std::chrono::seconds(60), shot)) << ReadText(errors / "a.txt");
  // The second player starts while the first plays, as a preview beside the full screen does.
  TShowProcess b(SLIDESHOW, second.Display(), {show}, {}, (errors / "b.txt").string());
  EXPECT_TRUE(PollScreen(second.Display(), b, PlaysPictures, std::chrono::seconds(60), shot)) << ReadText(errors / "b.txt");
  EXPECT_TRUE(a.Running());
  for (TShowProcess* player : {&a, &b}) {
    kill(player->Pid(), SIGTERM);
    EXPECT_EQ(player->WaitFor(std::chrono::seconds(60)), 0);
  }
  EXPECT_EQ(ReadText(errors / "a.txt"), "");
  EXPECT_EQ(ReadText(errors / "b.txt"), "");
  // Nothing written: not a byte of the show, no journal beside it.
  EXPECT_TRUE(ReadText(show) == before) << "a player wrote to the show";
  EXPECT_FALSE(fs::exists(show + "-journal"));
}

TEST(SharedShow, AShowCopiedOverThePlayingOneIsLeftWholeAndEachBadSlideIsSaidOnce) {
  TXvfbDisplay x;
  if (!x.Ok()) GTEST_SKIP() << "Xvfb is not available";
  const std::string show = PackDatabase("playing.db", {"hopper.jpg", "testorig.jpg", "Wood.jpg"});
  const std::string other = PackDatabase("other.db", {"Storm.jpg", "FreshFlower.jpg", "Landscape_1.jpg"});
  ASSERT_FALSE(show.empty() || other.empty()) << "makeshow failed";
  const fs::path errorFile = PackedDir() / "copied-over-errors.txt";
  TShowProcess player(SLIDESHOW, x.Display(), {show}, {}, errorFile.string());
  TScreenShot shot;
  ASSERT_TRUE(PollScreen(x.Display(), player, PlaysPictures, std::chrono::seconds(60), shot)) << ReadText(errorFile);
  // The player has its show open and plays it (a slide later), before the file changes under it.
  const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HeldByAReader(show) && std::chrono::steady_clock::now() < opened)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(HeldByAReader(show));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(player.Running()) << ReadText(errorFile);
  // Written over in place, as cp does: the player's open file now holds the other show.
  ASSERT_EQ(Shell("cp " + other + " " + show), 0);
  // The player plays on over rounds of the show (three slides of a second each), in which it
  // meets the same slides again, and still shows pictures.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_TRUE(player.Running()) << ReadText(errorFile);
  EXPECT_TRUE(PollScreen(x.Display(), player, PlaysPictures, std::chrono::seconds(60), shot)) << ReadText(errorFile);
  kill(player.Pid(), SIGTERM);
  EXPECT_EQ(player.WaitFor(std::chrono::seconds(60)), 0);
  // The copy is as cp left it: the player wrote nothing back at its end.
  EXPECT_TRUE(ReadText(show) == ReadText(other)) << "the player wrote into the copied show";
  EXPECT_EQ(Shell(std::string(SFS) + " check " + show + " >/dev/null 2>&1"), 0);
  EXPECT_FALSE(fs::exists(show + "-journal"));
  // Each slide that could not be read (if any: the player's tables follow the file's new
  // content) is said once, however many rounds the show made.
  std::map<std::string, int> said;
  std::istringstream lines(ReadText(errorFile));
  for (std::string line; std::getline(lines, line);) ++said[line];
  for (const auto& [line, count] : said) {
    EXPECT_EQ(count, 1) << line;
    EXPECT_NE(line.find("cannot be read"), std::string::npos) << line;
  }
}

}  // namespace
