#pragma once
// Little-endian integers and IEEE values in file images. Every file format of the system is
// little-endian; values are read and written through these helpers, never by casting structs.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
inline T GetLE(const void* src)
{
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, src, sizeof(T));
  if constexpr (std::endian::native == std::endian::big && std::is_integral_v<T> && sizeof(T) > 1)
    value = std::byteswap(value);
  return value;
}

template <typename T>
inline void PutLE(void* dst, T value)
{
  static_assert(std::is_trivially_copyable_v<T>);
  if constexpr (std::endian::native == std::endian::big && std::is_integral_v<T> && sizeof(T) > 1)
    value = std::byteswap(value);
  std::memcpy(dst, &value, sizeof(T));
}
