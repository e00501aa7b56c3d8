#pragma once
// A mark that only the slideshow executable carries: makeshow appends a show only to a file
// that holds it, since only that program looks for a show at its own end. The text is kept
// here backwards, so that the tools that look for it do not carry it themselves.
#include <string>

inline std::string SlideshowExecutableMark() {
  const std::string reversed = "elif nwo sti ot dedneppa wohs eht syalp :wohsedils";
  return std::string(reversed.rbegin(), reversed.rend());
}
