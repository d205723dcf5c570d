tv_add_test(engine_dictionary_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dictionary_index_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dictionary_typed_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dictionary_cross_test.cpp
  LIBS tvengine)
