/*
 * Exercises the runtime's stream classes: a memory stream's growth, short reads, exact-read error
 * and seek limits, a string stream that keeps embedded zero bytes, and a file stream round trip
 * followed by an open failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/runtime/Stream.h"

TEST(MemoryStream, ReadWriteSeekAndExactErrors)
{
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Size(), 5);
  // Seeking 2 past the end puts the position at 7, so the one-byte write grows the size to 8 and
  // leaves bytes 5 and 6 zero.
  s.Seek(2, TSeekOrigin::soEnd);  // past the end: a later write fills the gap with zeros
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(s.Memory()[5], 0);
  s.SetPosition(0);
  char buf[8];
  EXPECT_EQ(s.Read(buf, 100), 8);
  EXPECT_EQ(s.Read(buf, 1), 0);
  s.SetPosition(6);
  try {
    s.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  EXPECT_EQ(s.Seek(-100, TSeekOrigin::soCurrent), 0);
}

TEST(StringStream, HoldsBytesAsWritten)
{
  TStringStream s("abc");
  s.Seek(0, TSeekOrigin::soEnd);
  s.WriteBuffer("\0d", 2);
  EXPECT_EQ(s.DataString(), std::string("abc\0d", 5));
}

TEST(FileStream, RoundTripAndOpenFailure)
{
  const auto path = std::filesystem::temp_directory_path() / "stream-test.bin";
  {
    TFileStream f(path.string(), fmCreate);
    f.WriteBuffer("0123456789", 10);
  }
  TMemoryStream m;
  m.LoadFromFile(path.string());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 10), "0123456789");
  std::filesystem::remove(path);
  EXPECT_THROW(TFileStream(path.string(), fmOpenRead), EFOpenError);
}
