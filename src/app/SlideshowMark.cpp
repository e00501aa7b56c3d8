// The slideshow executable's mark (see SlideshowMark.h), kept in the program as it is built.
extern "C" __attribute__((used)) const char SlideshowExecutable[] = "slideshow: plays the show appended to its own file";
