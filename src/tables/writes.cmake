# The write side of the table engine: record writes with index upkeep, BLOB writes and BLOB
# reading, and the engine-level table builder.
set(_writes_dir ${CMAKE_CURRENT_LIST_DIR})
project_library(table_writes
  SOURCES
    ${_writes_dir}/RecordWrites.cpp
    ${_writes_dir}/BlobWrites.cpp
    ${_writes_dir}/BlobRead.cpp
    ${_writes_dir}/TableBuilder.cpp
  LIBS tables)
