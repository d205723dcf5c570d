tv_add_test(engine_definitions_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/definition_column_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/definition_persist_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/definition_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/definition_view_test.cpp
  LIBS tvengine)
