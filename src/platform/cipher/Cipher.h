#pragma once
// The cipher pack: checksums, Base64 and the page cipher that the database engine builds on.
// AES-256, RIPEMD-256 and Base64 come from Crypto++, CRC-32 from zlib; CRC-16/ARC is our own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// CRC-32 (the zlib polynomial); pass the previous value to continue a running checksum.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

// CRC-16/ARC: reflected polynomial 0x8005, initial value 0, no final XOR ("123456789" gives 0xBB3D).
uint16_t Crc16Arc(const void* data, size_t size);

// RIPEMD-256 of a byte string.
std::array<uint8_t, 32> Ripemd256(const void* data, size_t size);

// Standard Base64 with padding, no line breaks.
std::string Base64Encode(const void* data, size_t size);
// Decodes standard Base64; characters outside the alphabet are skipped.
std::string Base64Decode(const std::string& text);

// One AES-256 key schedule (16-byte blocks). The key material is wiped when the object dies.
class TAes256 {
public:
  explicit TAes256(const std::array<uint8_t, 32>& key);
  ~TAes256();
  TAes256(const TAes256&) = delete;
  TAes256& operator=(const TAes256&) = delete;

  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  // Decrypts count whole blocks and XORs each result with the matching block of xorBlocks.
  void DecryptBlocksXor(const uint8_t* in, const uint8_t* xorBlocks, uint8_t* out, size_t count) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// The page cipher. The key string K (every byte, trailing NULs included) is hashed with RIPEMD-256
// into an AES-256 key. Chaining: F := AES(16 x 0xFF); each whole block P gives C := AES(P xor F) and
// F := C xor F; deciphering runs AES^-1(C) xor F with the same update on the ciphertext. A tail of
// t < 16 bytes is XORed with the first t bytes of AES(F). Every call starts the chain afresh.
class TPageCipher {
public:
  // REQUIRES: key not empty (an empty key has no cipher; the free functions below refuse it).
  explicit TPageCipher(const std::string& key);
  ~TPageCipher();
  TPageCipher(const TPageCipher&) = delete;
  TPageCipher& operator=(const TPageCipher&) = delete;

  void Encrypt(uint8_t* buf, size_t n) const;
  // The feedback chain depends only on the ciphertext, so the blocks are deciphered independently
  // of one another, many at a time.
  void Decrypt(uint8_t* buf, size_t n) const { Decrypt(buf, buf, n); }
  // Deciphers n bytes of in into out: the same buffer, or one that does not overlap it. When
  // blockXor is given it receives the XOR of all whole ciphertext blocks, which the decipher
  // computes anyway (it is the last feedback value XOR the first).
  void Decrypt(const uint8_t* in, uint8_t* out, size_t n, uint8_t* blockXor = nullptr) const;

private:
  struct TFastKeys;
  TAes256 FAes;
  std::array<uint8_t, 16> FStart;       // AES(16 x 0xFF), the first feedback value
  std::unique_ptr<TFastKeys> FFast;     // round keys for the processor's AES instructions, if it has them
  int FLevel = 0;                       // as SetPageDecipherLevelLimit
};

// The page decipher uses the widest AES instructions the processor has: 2 four blocks per
// instruction (VAES with AVX-512), 1 one block per instruction (AES-NI), 0 none (Crypto++'s own
// choice). A lower limit, for ciphers made after the call, lets tests hold every path to the
// others; -1 restores the default.
void SetPageDecipherLevelLimit(int level);

// In-place page cipher under key; false for an empty key.
bool PageEncrypt(void* buf, size_t n, const std::string& key);
bool PageDecrypt(void* buf, size_t n, const std::string& key);

// Overwrites a key held in a string before it is released.
void WipeString(std::string& s);
