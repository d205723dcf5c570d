# Table, view and column definitions.
target_sources(tvengine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/column_definition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compound_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/definition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_definition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view_definition.cpp
)
