# File stores, engine containers, record cache and write-behind log.
set(_stores_dir ${CMAKE_CURRENT_LIST_DIR})
set(_stores_sources
  ${_stores_dir}/AbstractFile.cpp
  ${_stores_dir}/PlainFileStores.cpp
  ${_stores_dir}/EngineContainers.cpp
  ${_stores_dir}/RecordCache.cpp
  ${_stores_dir}/BufferLog.cpp)
set(_stores_libs platform_runtime platform_system)
if(TARGET container AND EXISTS ${_stores_dir}/container/SingleFileSystem.h)
  list(APPEND _stores_sources ${_stores_dir}/SingleFileStore.cpp ${_stores_dir}/PFSManager.cpp)
  list(APPEND _stores_libs container storage_base)
endif()
project_library(storage SOURCES ${_stores_sources} LIBS ${_stores_libs})
