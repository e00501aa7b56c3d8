#pragma once
// Inputs shared by the compression tests.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/compression/Compression.h"

using TBytes = std::vector<std::uint8_t>;

// xorshift32 bytes, the generator the reference vectors were made with.
inline TBytes XorShiftBytes(std::uint32_t seed, std::size_t size, std::uint8_t mask = 0xFF) {
  TBytes out(size);
  std::uint32_t x = seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x & mask);
  }
  return out;
}

// xorshift32 bytes as the reference vectors that run out of model memory were made: masked,
// the generator set back to its seed every `period` bytes (0: never), and every `noise`-th
// byte (0: none) replaced by an unmasked byte of a second generator started at `noiseSeed`.
inline TBytes XorShiftPart(std::uint32_t seed, std::size_t size, std::uint8_t mask, std::size_t period = 0,
                           std::size_t noise = 0, std::uint32_t noiseSeed = 0) {
  TBytes out(size);
  std::uint32_t x = seed, y = noiseSeed;
  auto next = [](std::uint32_t& v) {
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v;
  };
  for (std::size_t i = 0; i < size; i++) {
    if (period && i % period == 0) x = seed;
    out[i] = static_cast<std::uint8_t>(next(x) & mask);
    if (noise && i % noise == noise - 1) out[i] = static_cast<std::uint8_t>(next(y));
  }
  return out;
}

// Word-like text: compresses well, so large cases stay fast.
inline TBytes WordText(std::size_t size, std::uint32_t seed = 7) {
  static const char* const kWords[] = {"slide", "show ", "photo", "the ", "of ", "a ", "picture, ", "album\n",
                                       "night ", "sea ", "transition ", "fade "};
  TBytes out;
  out.reserve(size);
  std::uint32_t x = seed;
  while (out.size() < size) {
    x = x * 134775813u + 1u;
    const std::string w = kWords[(x >> 16) % 12];
    for (char c : w) {
      if (out.size() == size) break;
      out.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return out;
}

// The routines' results as values: Ok, the size they reported and the bytes (on success).
struct TResult {
  bool Ok = false;
  int Size = 0;
  TBytes Data;
};

inline TResult Compress(const TBytes& in, TCompressionLevel level) {
  static const std::uint8_t kEmpty = 0;
  void* out = nullptr;
  TResult r;
  r.Ok = aaCompressBuffer(in.empty() ? &kEmpty : in.data(), static_cast<int>(in.size()), out, level, r.Size);
  if (r.Ok) r.Data.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + r.Size);
  aaFreeBuffer(out);
  return r;
}

inline TResult Decompress(const TBytes& in, TCompressionLevel level, int expected) {
  static const std::uint8_t kEmpty = 0;
  void* out = nullptr;
  TResult r;
  r.Size = expected;
  r.Ok = aaDecompressBuffer(in.empty() ? &kEmpty : in.data(), static_cast<int>(in.size()), out, level, r.Size);
  if (r.Ok) r.Data.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + r.Size);
  aaFreeBuffer(out);
  return r;
}


inline TBytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
