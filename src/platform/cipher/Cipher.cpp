#include "platform/cipher/Cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/ripemd.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#include <cpuid.h>
#define PAGE_CIPHER_AESNI 1
#endif

// The same CRC-32 as zlib's crc32(); libdeflate's folds with carry-less multiplies where the
// processor has them, several times faster, and every BLOB read checks one over its whole value.
uint32_t Crc32(const void* data, size_t size, uint32_t crc)
{
  return libdeflate_crc32(crc, data, size);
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

#ifdef PAGE_CIPHER_AESNI
// Crypto++ keeps four blocks in flight in its AES-NI decipher; the instructions' latency allows
// more, so the page decipher runs its own loop over the processor's AES instructions, eight
// blocks at a time (sixteen, four per instruction, with VAES), with the feedback chain and its
// XOR folded into the same pass. The key schedule is the standard AES-256 expansion; the tests
// hold the whole decipher to Crypto++'s block by block.
struct TPageCipher::TFastKeys {
  __m128i Dec[15];  // decryption round keys, in the order the rounds use them
  ~TFastKeys() { CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(Dec), sizeof Dec); }
};

namespace {
// The next round key from the one two rounds back and the key-assist word t (in all four lanes).
inline __m128i NextRoundKey(__m128i previous, __m128i t)
{
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  return _mm_xor_si128(previous, t);
}

__attribute__((target("aes"))) void ExpandDecryptionKeys(const uint8_t* key, __m128i* dec)
{
  __m128i rk[15];
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  // Round keys 2i and 2i + 1 (the key-assist round constant is an immediate, hence the macro).
#define PAGE_CIPHER_EXPAND(i, rcon)                                                               \
  rk[2 * i] = NextRoundKey(rk[2 * i - 2],                                                         \
                           _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[2 * i - 1], rcon), 0xFF)); \
  if (2 * i + 1 < 15)                                                                             \
    rk[2 * i + 1] = NextRoundKey(rk[2 * i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[2 * i], 0), 0xAA));
  PAGE_CIPHER_EXPAND(1, 0x01)
  PAGE_CIPHER_EXPAND(2, 0x02)
  PAGE_CIPHER_EXPAND(3, 0x04)
  PAGE_CIPHER_EXPAND(4, 0x08)
  PAGE_CIPHER_EXPAND(5, 0x10)
  PAGE_CIPHER_EXPAND(6, 0x20)
  PAGE_CIPHER_EXPAND(7, 0x40)
#undef PAGE_CIPHER_EXPAND
  dec[0] = rk[14];
  for (int i = 1; i < 14; ++i) dec[i] = _mm_aesimc_si128(rk[14 - i]);
  dec[14] = rk[0];
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(rk), sizeof rk);
}

// Deciphers blocks whole blocks of in into out under the chaining rule, starting from feedback f;
// returns the feedback after the last block. Each group of blocks is loaded before any of it is
// stored, so in and out may be the same buffer.
__attribute__((target("aes"))) __m128i DecryptChained(const __m128i* k, __m128i f, const uint8_t* in, uint8_t* out,
                                                     size_t blocks)
{
  constexpr size_t kLanes = 8;
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    __m128i x[kLanes], feed[kLanes];
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (i + j) * 16));
      feed[j] = f;
      f = _mm_xor_si128(f, c);
      x[j] = _mm_xor_si128(c, k[0]);
    }
    for (int r = 1; r < 14; ++r) {
      const __m128i key = k[r];
#pragma GCC unroll 8
      for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesdec_si128(x[j], key);
    }
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (i + j) * 16),
                       _mm_xor_si128(_mm_aesdeclast_si128(x[j], k[14]), feed[j]));
  }
  for (; i < blocks; ++i) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 16));
    __m128i x = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < 14; ++r) x = _mm_aesdec_si128(x, k[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 16), _mm_xor_si128(_mm_aesdeclast_si128(x, k[14]), f));
    f = _mm_xor_si128(f, c);
  }
  return f;
}

// Lane shifts of four 128-bit lanes toward the top, zeros coming in. (The masked forms of these
// intrinsics, with every lane selected, because the plain ones trip the compiler's
// uninitialised-value warning.)
__attribute__((target("avx512f"))) inline __m512i ShiftLanesUp1(__m512i v)
{
  return _mm512_maskz_alignr_epi64(0xFF, v, _mm512_setzero_si512(), 6);
}
__attribute__((target("avx512f"))) inline __m512i ShiftLanesUp2(__m512i v)
{
  return _mm512_maskz_alignr_epi64(0xFF, v, _mm512_setzero_si512(), 4);
}

// As DecryptChained with four blocks per instruction: sixteen blocks in flight, the feedback of
// each lane from a prefix XOR across the lanes. The last group is loaded and stored under masks
// (blocks past the end read as zeros, which leave the XOR as it is, and are not stored).
__attribute__((target("avx512f,vaes"))) __m128i DecryptChainedWide(const __m128i* k, __m128i f, const uint8_t* in,
                                                                   uint8_t* out, size_t blocks)
{
  constexpr size_t kRegs = 4, kBlocks = kRegs * 4;
  __m512i keys[15];
  for (int r = 0; r < 15; ++r) keys[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, k[r]);
  __m512i feedAll = _mm512_maskz_broadcast_i32x4(0xFFFF, f);
  for (size_t i = 0; i < blocks; i += kBlocks) {
    __mmask16 mask[kRegs];
    const size_t left = blocks - i;
    for (size_t j = 0; j < kRegs; ++j) {
      const size_t lanes = left >= (j + 1) * 4 ? 4 : left > j * 4 ? left - j * 4 : 0;
      mask[j] = static_cast<__mmask16>((1u << (lanes * 4)) - 1);
    }
    __m512i x[kRegs], feed[kRegs];
#pragma GCC unroll 4
    for (size_t j = 0; j < kRegs; ++j) {
      const __m512i c = _mm512_maskz_loadu_epi32(mask[j], in + (i + j * 4) * 16);
      const __m512i pairs = _mm512_xor_si512(c, ShiftLanesUp1(c));
      const __m512i prefix = _mm512_xor_si512(pairs, ShiftLanesUp2(pairs));  // c0, c0^c1, ...
      feed[j] = _mm512_xor_si512(feedAll, ShiftLanesUp1(prefix));
      feedAll = _mm512_xor_si512(feedAll, _mm512_maskz_shuffle_i64x2(0xFF, prefix, prefix, 0xFF));
      x[j] = _mm512_xor_si512(c, keys[0]);
    }
    for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 4
      for (size_t j = 0; j < kRegs; ++j) x[j] = _mm512_aesdec_epi128(x[j], keys[r]);
    }
#pragma GCC unroll 4
    for (size_t j = 0; j < kRegs; ++j)
      _mm512_mask_storeu_epi32(out + (i + j * 4) * 16, mask[j],
                               _mm512_xor_si512(_mm512_aesdeclast_epi128(x[j], keys[14]), feed[j]));
  }
  return _mm512_maskz_extracti32x4_epi32(0xF, feedAll, 0);
}

// The vector AES bit (CPUID leaf 7, ECX bit 9), read directly: not every compiler knows "vaes"
// as a feature name for __builtin_cpu_supports.
bool HaveVectorAes()
{
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
}

int BestDecipherLevel()
{
  __builtin_cpu_init();  // a cipher made by a static initializer may run before the library's own
  if (__builtin_cpu_supports("avx512f") && HaveVectorAes()) return 2;
  return __builtin_cpu_supports("aes") ? 1 : 0;
}
}  // namespace
#else
struct TPageCipher::TFastKeys {};
namespace {
int BestDecipherLevel() { return 0; }
}  // namespace
#endif

namespace {
std::atomic<int> DecipherLevelLimit{-1};
}  // namespace

void SetPageDecipherLevelLimit(int level) { DecipherLevelLimit = level; }

TPageCipher::TPageCipher(const std::string& key) : FAes(DeriveKey(key))
{
  uint8_t ones[16];
  std::memset(ones, 0xFF, sizeof ones);
  FAes.EncryptBlock(ones, FStart.data());
  FLevel = BestDecipherLevel();
  if (const int limit = DecipherLevelLimit; limit >= 0) FLevel = std::min(FLevel, limit);
#ifdef PAGE_CIPHER_AESNI
  if (FLevel > 0) {
    std::array<uint8_t, 32> digest = DeriveKey(key);
    FFast = std::make_unique<TFastKeys>();
    ExpandDecryptionKeys(digest.data(), FFast->Dec);
    CryptoPP::SecureWipeBuffer(digest.data(), digest.size());
  }
#endif
}

TPageCipher::~TPageCipher() = default;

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

void TPageCipher::Decrypt(const uint8_t* in, uint8_t* out, size_t n, uint8_t* blockXor) const
{
  // Feedback for block i is F0 xor C0 xor ... xor C(i-1): known before any block is deciphered,
  // so the blocks go through AES in batches.
  uint8_t f[16];
  std::memcpy(f, FStart.data(), 16);
  const size_t blocks = n / 16;
#ifdef PAGE_CIPHER_AESNI
  if (FFast) {
    const __m128i start = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
    const __m128i last = FLevel >= 2 ? DecryptChainedWide(FFast->Dec, start, in, out, blocks)
                                     : DecryptChained(FFast->Dec, start, in, out, blocks);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f), last);
  } else
#endif
  {
    constexpr size_t kBatch = 256;
    uint8_t chain[kBatch * 16];
    for (size_t first = 0; first < blocks; first += kBatch) {
      size_t count = std::min(kBatch, blocks - first);
      const uint8_t* b = in + first * 16;
      for (size_t i = 0; i < count; ++i) {
        std::memcpy(chain + i * 16, f, 16);
        XorBlock(f, b + i * 16, f);
      }
      FAes.DecryptBlocksXor(b, chain, out + first * 16, count);
    }
  }
  if (blockXor) XorBlock(blockXor, f, FStart.data());
  if (size_t tail = n % 16) {
    uint8_t t[16];
    FAes.EncryptBlock(f, t);
    XorBlock(out + blocks * 16, in + blocks * 16, t, tail);
  }
}

namespace {
// The table layer enciphers and deciphers buffer by buffer under one password; deriving the key
// and building the key schedules costs more than deciphering a 4 KB page, so each thread keeps
// the cipher of the last key it used (rebuilt when the key or the decipher level limit changes;
// the key copy is wiped when replaced and when the thread ends).
class TCipherCache {
public:
  ~TCipherCache() { WipeString(FKey); }
  const TPageCipher& For(const std::string& key)
  {
    const int limit = DecipherLevelLimit;
    if (!FCipher || FKey != key || FLimit != limit) {
      FCipher = std::make_unique<TPageCipher>(key);
      WipeString(FKey);
      FKey = key;
      FLimit = limit;
    }
    return *FCipher;
  }

private:
  std::string FKey;
  int FLimit = -1;
  std::unique_ptr<TPageCipher> FCipher;
};

thread_local TCipherCache CipherCache;
}  // namespace

bool PageEncrypt(void* buf, size_t n, const std::string& key)
{
  if (key.empty()) return false;
  CipherCache.For(key).Encrypt(static_cast<uint8_t*>(buf), n);
  return true;
}

bool PageDecrypt(void* buf, size_t n, const std::string& key)
{
  if (key.empty()) return false;
  CipherCache.For(key).Decrypt(static_cast<uint8_t*>(buf), n);
  return true;
}

void WipeString(std::string& s)
{
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(s.data()), s.size());
  s.clear();
}
