/*
 * Stores each enumeration member as one bit of a 32-bit mask, member m at bit m. The operators +,
 * * and - give union, intersection and difference.
 */
#pragma once
// A small set of enumeration values (up to 32 members), standing in for the platform's sets.
#include <cstdint>
#include <initializer_list>

template <typename E>
class TSmallSet {
public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<E> members)
  {
    for (E m : members)
      Include(m);
  }
  static constexpr TSmallSet FromBits(uint32_t bits)
  {
    TSmallSet s;
    s.FBits = bits;
    return s;
  }

  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr void Include(E m) { FBits |= Bit(m); }
  constexpr void Exclude(E m) { FBits &= ~Bit(m); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr TSmallSet operator+(TSmallSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSmallSet operator*(TSmallSet o) const { return FromBits(FBits & o.FBits); }
  constexpr TSmallSet operator-(TSmallSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr bool operator==(const TSmallSet&) const = default;

private:
  // Shifting by 32 or more is undefined in C++, so members must have ordinals 0 to 31.
  static constexpr uint32_t Bit(E m) { return uint32_t{1} << static_cast<unsigned>(m); }
  uint32_t FBits = 0;
};
