# The engine exception, its small helpers and the string collation: the base every other part of
# the engine links.
project_library(storage_base
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EngineException.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Collation.cpp
  LIBS platform_runtime platform_system ICU::uc ICU::i18n)
