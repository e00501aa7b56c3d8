# The search side: the filter-expression parser (library table_search, no dataset in it), and
# the dataset's filters, locate, key ranges and master-detail link, which are methods of the
# dataset and so are compiled into the datasets library.
project_library(table_search
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FilterParser.cpp
  LIBS storage platform_db platform_runtime)
if(TARGET datasets)
  target_sources(datasets PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DbFilters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbLocate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbMasterDetail.cpp)
  target_link_libraries(datasets PUBLIC table_search)
endif()
