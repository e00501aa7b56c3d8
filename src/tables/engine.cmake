# The table engine: table files, index keys, the engine with its registry, sessions, databases
# and database managers, and the structure operations (create, delete, rename, indexes).
set(_engine_dir ${CMAKE_CURRENT_LIST_DIR})
project_library(tables
  SOURCES
    ${_engine_dir}/TableFormat.cpp
    ${_engine_dir}/IndexFile.cpp
    ${_engine_dir}/IndexList.cpp
    ${_engine_dir}/BlobHeaderFile.cpp
    ${_engine_dir}/KeyCompare.cpp
    ${_engine_dir}/DataManager.cpp
    ${_engine_dir}/TableFiles.cpp
    ${_engine_dir}/IndexBuild.cpp
    ${_engine_dir}/TableStructure.cpp
    ${_engine_dir}/TableConversion.cpp
    ${_engine_dir}/DatabaseManager.cpp
    ${_engine_dir}/Session.cpp
    ${_engine_dir}/Database.cpp
  LIBS storage storage_compression storage_base platform_cipher platform_db platform_system platform_runtime ZLIB::ZLIB)
