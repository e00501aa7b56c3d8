# The table datasets: TDbDataset and TDbTable over the table engine, and the BLOB stream.
project_library(datasets
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DbDataset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbDatasetSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbCursor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbBlobStream.cpp
  LIBS tables platform_db)
