#include "platform/cipher/Cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/ripemd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

uint32_t Crc32(const void* data, size_t size, uint32_t crc)
{
  const auto* p = static_cast<const Bytef*>(data);
  // zlib takes a uInt length; feed large ranges in slices.
  while (size > 0) {
    uInt n = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    crc = static_cast<uint32_t>(crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}

namespace {
struct TCrc16Table {
  uint16_t Entry[256];
  TCrc16Table()
  {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
      Entry[i] = static_cast<uint16_t>(c);
    }
  }
};
const TCrc16Table Crc16Table;
}  // namespace

uint16_t Crc16Arc(const void* data, size_t size)
{
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i)
    crc = static_cast<uint16_t>((crc >> 8) ^ Crc16Table.Entry[(crc ^ p[i]) & 0xFF]);
  return crc;
}

std::array<uint8_t, 32> Ripemd256(const void* data, size_t size)
{
  std::array<uint8_t, 32> digest{};
  CryptoPP::RIPEMD256 hash;
  hash.CalculateDigest(digest.data(), static_cast<const CryptoPP::byte*>(data), size);
  return digest;
}

std::string Base64Encode(const void* data, size_t size)
{
  std::string out;
  CryptoPP::StringSource(static_cast<const CryptoPP::byte*>(data), size, true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

std::string Base64Decode(const std::string& text)
{
  std::string out;
  CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
  return out;
}

struct TAes256::TImpl {
  CryptoPP::AES::Encryption Enc;
  CryptoPP::AES::Decryption Dec;
};

TAes256::TAes256(const std::array<uint8_t, 32>& key) : FImpl(std::make_unique<TImpl>())
{
  FImpl->Enc.SetKey(key.data(), key.size());
  FImpl->Dec.SetKey(key.data(), key.size());
}

// The Crypto++ key schedules wipe their own storage (SecBlock) when destroyed.
TAes256::~TAes256() = default;

void TAes256::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const
{
  FImpl->Enc.ProcessBlock(in, out);
}

void TAes256::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const
{
  FImpl->Dec.ProcessBlock(in, out);
}

void TAes256::DecryptBlocksXor(const uint8_t* in, const uint8_t* xorBlocks, uint8_t* out, size_t count) const
{
  if (count == 0) return;
  FImpl->Dec.AdvancedProcessBlocks(in, xorBlocks, out, count * 16, 0);
}

namespace {
std::array<uint8_t, 32> DeriveKey(const std::string& key)
{
  return Ripemd256(key.data(), key.size());
}

void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n = 16)
{
  for (size_t i = 0; i < n; ++i) dst[i] = a[i] ^ b[i];
}
}  // namespace

TPageCipher::TPageCipher(const std::string& key) : FAes(DeriveKey(key))
{
  uint8_t ones[16];
  std::memset(ones, 0xFF, sizeof ones);
  FAes.EncryptBlock(ones, FStart.data());
}

void TPageCipher::Encrypt(uint8_t* buf, size_t n) const
{
  uint8_t f[16], t[16];
  std::memcpy(f, FStart.data(), 16);
  size_t blocks = n / 16;
  for (size_t i = 0; i < blocks; ++i) {
    uint8_t* b = buf + i * 16;
    XorBlock(t, b, f);
    FAes.EncryptBlock(t, b);
    XorBlock(f, b, f);
  }
  if (size_t tail = n % 16) {
    FAes.EncryptBlock(f, t);
    XorBlock(buf + blocks * 16, buf + blocks * 16, t, tail);
  }
}

void TPageCipher::Decrypt(uint8_t* buf, size_t n) const
{
  // Feedback for block i is F0 xor C0 xor ... xor C(i-1): known before any block is deciphered,
  // so the blocks go through AES in batches.
  constexpr size_t kBatch = 256;
  uint8_t chain[kBatch * 16];
  uint8_t f[16];
  std::memcpy(f, FStart.data(), 16);
  const size_t blocks = n / 16;
  for (size_t first = 0; first < blocks; first += kBatch) {
    size_t count = std::min(kBatch, blocks - first);
    uint8_t* b = buf + first * 16;
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(chain + i * 16, f, 16);
      XorBlock(f, b + i * 16, f);
    }
    FAes.DecryptBlocksXor(b, chain, b, count);
  }
  if (size_t tail = n % 16) {
    uint8_t t[16];
    FAes.EncryptBlock(f, t);
    XorBlock(buf + blocks * 16, buf + blocks * 16, t, tail);
  }
}

bool PageEncrypt(void* buf, size_t n, const std::string& key)
{
  if (key.empty()) return false;
  TPageCipher(key).Encrypt(static_cast<uint8_t*>(buf), n);
  return true;
}

bool PageDecrypt(void* buf, size_t n, const std::string& key)
{
  if (key.empty()) return false;
  TPageCipher(key).Decrypt(static_cast<uint8_t*>(buf), n);
  return true;
}

void WipeString(std::string& s)
{
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(s.data()), s.size());
  s.clear();
}
