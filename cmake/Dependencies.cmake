# Every library the project uses, found once for all targets (Debian packages).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(SQLite3 QUIET)
find_package(ICU REQUIRED COMPONENTS uc i18n)

pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# Crypto++ is linked in from its static library where there is one: loaded as a shared library
# it costs every start of a program about 2 ms (thousands of symbols bound, the static objects of
# every algorithm made), while a program takes only the few parts it uses.
find_library(CRYPTOPP_STATIC_LIBRARY NAMES libcrypto++.a HINTS ${CRYPTOPP_LIBRARY_DIRS})
if(CRYPTOPP_STATIC_LIBRARY)
  set_target_properties(PkgConfig::CRYPTOPP PROPERTIES INTERFACE_LINK_LIBRARIES "${CRYPTOPP_STATIC_LIBRARY}")
endif()
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(EXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
pkg_check_modules(SDL2_MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
