/*
 * Checks the cipher library: a block cipher and a hash against fixed vectors, CRC and Base64
 * helpers, and the page cipher. A page is deciphered with AES-256 keyed by the RIPEMD-256 digest
 * of the key string, in a chaining rule that SerialDecrypt writes out block by block and against
 * which the batched decipher at each instruction-set level is compared. The free PageEncrypt and
 * PageDecrypt functions are also run under alternating keys and on several threads.
 */
#include "platform/cipher/Cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
std::vector<uint8_t> Hex(const std::string& s)
{
  std::vector<uint8_t> out;
  // Reads the text two hex digits at a time; an odd trailing digit is dropped.
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The chaining rule written out block by block, as the reference for the batched decipher.
std::vector<uint8_t> SerialDecrypt(std::vector<uint8_t> buf, const std::string& key)
{
  // Every byte of the key, including embedded zeros, goes into the digest that becomes the 32-byte
  // AES key.
  auto digest = Ripemd256(key.data(), key.size());
  TAes256 aes(digest);
  uint8_t f[16], ones[16], t[16];
  std::memset(ones, 0xFF, 16);
  // The chain value starts as the encryption of a block of all 0xFF bytes.
  aes.EncryptBlock(ones, f);
  size_t blocks = buf.size() / 16;
  for (size_t i = 0; i < blocks; ++i) {
    uint8_t* c = &buf[i * 16];
    uint8_t saved[16];
    std::memcpy(saved, c, 16);
    aes.DecryptBlock(c, t);
    // A plain block is the decrypted block XORed with the chain value; the chain then absorbs the
    // ciphertext, so it equals the start value XORed with every ciphertext block before the next.
    for (int k = 0; k < 16; ++k) c[k] = t[k] ^ f[k];
    for (int k = 0; k < 16; ++k) f[k] ^= saved[k];
  }
  aes.EncryptBlock(f, t);
  // The n mod 16 tail bytes are XORed with the encryption of the final chain value, so the tail
  // depends only on the key and the full blocks before it.
  for (size_t k = 0; k < buf.size() % 16; ++k) buf[blocks * 16 + k] ^= t[k];
  return buf;
}
}  // namespace

TEST(CipherVectors, Aes256Fips197)
{
  std::array<uint8_t, 32> key{};
  for (int i = 0; i < 32; ++i) key[size_t(i)] = uint8_t(i);
  auto plain = Hex("00112233445566778899aabbccddeeff");
  uint8_t out[16], back[16];
  TAes256 aes(key);
  aes.EncryptBlock(plain.data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Hex("8ea2b7ca516745bfeafc49904b496089"));
  aes.DecryptBlock(out, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), plain);
}

TEST(CipherVectors, Ripemd256Abc)
{
  auto d = Ripemd256("abc", 3);
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()),
            Hex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"));
}

TEST(CipherVectors, Checksums)
{
  EXPECT_EQ(Crc16Arc("123456789", 9), 0xBB3D);
  EXPECT_EQ(Crc16Arc("", 0), 0);
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  // A running CRC-32 continues where the previous slice stopped.
  EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5)), 0xCBF43926u);
}

TEST(CipherVectors, Base64)
{
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64Encode(plain.data(), plain.size()), coded);
    EXPECT_EQ(Base64Decode(coded), plain);
  }
  std::string binary("\x00\xff\x10\x80", 4);
  EXPECT_EQ(Base64Decode(Base64Encode(binary.data(), binary.size())), binary);
}

TEST(PageCipher, RoundTripsEverySizeAndMatchesTheSerialRule)
{
  const std::string key("page key\0", 9);
  // The sizes cover empty, sub-block, exact-block and tail cases on each side of the 16-byte
  // boundaries.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4064u}) {
    std::vector<uint8_t> plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = uint8_t(i * 7 + 3);
    auto buf = plain;
    ASSERT_TRUE(PageEncrypt(buf.data(), n, key));
    if (n >= 16) {
      EXPECT_NE(buf, plain) << n;
    }
    EXPECT_EQ(SerialDecrypt(buf, key), plain) << n;
    ASSERT_TRUE(PageDecrypt(buf.data(), n, key));
    EXPECT_EQ(buf, plain) << n;
  }
}

TEST(PageCipher, TailDependsOnlyOnKeyAndPrecedingCiphertext)
{
  const std::string key = "k";
  std::vector<uint8_t> a(17, 0x41), b(17, 0x41);
  // Only the tail byte differs, so the first 16 cipher bytes match the 16-byte buffer and the tail
  // bytes differ by exactly 0x41 ^ 0x5A.
  b[16] = 0x5A;
  std::vector<uint8_t> sixteen(a.begin(), a.begin() + 16);
  PageEncrypt(a.data(), a.size(), key);
  PageEncrypt(b.data(), b.size(), key);
  PageEncrypt(sixteen.data(), sixteen.size(), key);
  EXPECT_TRUE(std::equal(sixteen.begin(), sixteen.end(), a.begin()));
  EXPECT_EQ(a[16] ^ b[16], 0x41 ^ 0x5A);
}

TEST(PageCipher, EveryCallStartsTheChainAfresh)
{
  std::vector<uint8_t> a(48, 9), b(48, 9);
  PageEncrypt(a.data(), a.size(), "key");
  PageEncrypt(b.data(), b.size(), "key");
  EXPECT_EQ(a, b);
  // Equal plain blocks give different cipher blocks inside one buffer.
  EXPECT_FALSE(std::equal(a.begin(), a.begin() + 16, a.begin() + 16));
}

TEST(PageCipher, KeyBytesAllCountAndEmptyKeyIsRefused)
{
  std::vector<uint8_t> a(32, 1), b(32, 1);
  PageEncrypt(a.data(), a.size(), std::string("key"));
  // The trailing NUL changes the digest, and with it the output.
  PageEncrypt(b.data(), b.size(), std::string("key\0", 4));
  EXPECT_NE(a, b);
  // An empty key is refused in both directions, and the call returns false.
  EXPECT_FALSE(PageEncrypt(a.data(), a.size(), ""));
  EXPECT_FALSE(PageDecrypt(a.data(), a.size(), ""));
}

TEST(PageCipher, DeciphersIntoAnotherBufferAndReportsTheBlockXor)
{
  // Every instruction-set level the processor offers, sizes around the groups of blocks each
  // works in, several keys (each a different key schedule), in place and into a separate
  // buffer, all against the serial rule.
  const std::string keys[] = {"k", std::string("page key\0", 9), std::string(40, '\xA5'), "another, longer key"};
  for (int level : {0, 1, 2})
  for (const std::string& key : keys)
    for (size_t n : {0u, 16u, 100u, 112u, 127u, 128u, 129u, 143u, 144u, 255u, 256u, 257u, 271u, 513u, 4064u, 65541u}) {
      SCOPED_TRACE("level " + std::to_string(level));
      SetPageDecipherLevelLimit(level);
      std::vector<uint8_t> cipher(n);
      for (size_t i = 0; i < n; ++i) cipher[i] = uint8_t(i * 131 + (i >> 8) + 5);
      ASSERT_TRUE(PageEncrypt(cipher.data(), n, key));
      const std::vector<uint8_t> expected = SerialDecrypt(cipher, key);
      uint8_t blocks[16] = {};
      // The expected report is the XOR of the full ciphertext blocks only; tail bytes are left
      // out.
      for (size_t i = 0; i + 16 <= n; i += 16)
        for (int k = 0; k < 16; ++k) blocks[k] ^= cipher[i + size_t(k)];
      TPageCipher pc(key);
      // Pre-filling the output with 0xEE and the report with 0x77 shows that every byte is written
      // rather than merged with what was there.
      std::vector<uint8_t> out(n, 0xEE);
      uint8_t blockXor[16];
      std::memset(blockXor, 0x77, 16);
      pc.Decrypt(cipher.data(), out.data(), n, blockXor);
      EXPECT_EQ(out, expected) << key.size() << " " << n;
      EXPECT_EQ(0, std::memcmp(blockXor, blocks, 16)) << key.size() << " " << n;
      std::vector<uint8_t> inPlace = cipher;
      pc.Decrypt(inPlace.data(), n);
      EXPECT_EQ(inPlace, expected) << key.size() << " " << n;
    }
  // Called with -1 after the loops, so the limit of the last round does not stay in place for
  // later tests.
  SetPageDecipherLevelLimit(-1);
}

TEST(PageCipher, FreeFunctionsFollowTheKeyOfEveryCallOnEveryThread)
{
  // The free functions keep a cipher per thread for the last key: a call under another key, or
  // on another thread at the same time, must never meet a cipher made for a different key.
  auto reference = [](std::vector<uint8_t> buf, const std::string& key) {
    TPageCipher(key).Encrypt(buf.data(), buf.size());
    return buf;
  };
  std::vector<uint8_t> plain(4064);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 13 + 1);
  auto a = plain, b = plain;
  ASSERT_TRUE(PageEncrypt(a.data(), a.size(), "one"));
  ASSERT_TRUE(PageEncrypt(b.data(), b.size(), std::string("one\0", 4)));
  EXPECT_EQ(a, reference(plain, "one"));
  EXPECT_EQ(b, reference(plain, std::string("one\0", 4)));
  auto wrong = a;
  // Keys that differ only by a trailing NUL must not share the cached cipher, so deciphering with
  // the wrong one yields something other than the plain text.
  ASSERT_TRUE(PageDecrypt(wrong.data(), wrong.size(), std::string("one\0", 4)));
  EXPECT_NE(wrong, plain);
  ASSERT_TRUE(PageDecrypt(a.data(), a.size(), "one"));
  EXPECT_EQ(a, plain);

  std::vector<std::thread> threads;
  // Each thread writes only its own slot, counting rounds where both the ciphertext and the round
  // trip were right.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::string key = "thread key " + std::to_string(t);
      const auto expected = reference(plain, key);
      for (int round = 0; round < 50; ++round) {
        auto buf = plain;
        PageEncrypt(buf.data(), buf.size(), key);
        const bool same = buf == expected;
        PageDecrypt(buf.data(), buf.size(), key);
        good[size_t(t)] += same && buf == plain;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(4, 50));
}
