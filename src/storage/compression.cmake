# BLOB compression: zlib for the fastest level, our own PPM coder for the two strong ones.
project_library(storage_compression
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Compression.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PpmdExclusionScan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PpmdModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PpmdSubAllocator.cpp
  LIBS ZLIB::ZLIB platform_runtime)
# The model reads its records through several views of the same bytes of its area.
target_compile_options(storage_compression PRIVATE -fno-strict-aliasing)
