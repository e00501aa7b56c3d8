# The table datasets: TDbDataset and TDbTable over the table engine, and the BLOB stream.
# The engine's BLOB reading lives with its write side (table_writes).
project_library(datasets
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DbDataset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbDatasetSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbCursor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbBlobStream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbDatasetEdit.cpp ${CMAKE_CURRENT_LIST_DIR}/DbCursorUpkeep.cpp ${CMAKE_CURRENT_LIST_DIR}/DbTableOperations.cpp ${CMAKE_CURRENT_LIST_DIR}/DbTableRebuild.cpp
  LIBS tables platform_db $<TARGET_NAME_IF_EXISTS:table_writes>)
