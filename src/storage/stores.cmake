# File stores (directory, temporary, memory, single-file) with their registry, the engine's
# containers, the record cache and the write-behind log.
project_library(storage
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AbstractFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlainFileStores.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SingleFileStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PFSManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EngineContainers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecordCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BufferLog.cpp
  LIBS platform_runtime platform_system container storage_base)
