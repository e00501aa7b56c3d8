#pragma once
// Little-endian integers and IEEE values in file images. Every file format of the system is
// little-endian; values are read and written through these helpers, never by casting structs.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

// std::byteswap is C++23; this is the C++20 equivalent for the integer widths we store.
template <typename T>
constexpr T ByteSwapLE(T value)
{
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(value), r = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    r = static_cast<U>((r << 8) | (u & 0xFF));
    u = static_cast<U>(u >> 8);
  }
  return static_cast<T>(r);
}

template <typename T>
inline T GetLE(const void* src)
{
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, src, sizeof(T));
  if constexpr (std::endian::native == std::endian::big && std::is_integral_v<T> && sizeof(T) > 1)
    value = ByteSwapLE(value);
  return value;
}

template <typename T>
inline void PutLE(void* dst, T value)
{
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (std::endian::native == std::endian::big && std::is_integral_v<T> && sizeof(T) > 1)
    value = ByteSwapLE(value);
  std::memcpy(dst, &value, sizeof(T));
}
