# Column dictionaries: value pages, the ordered index, typed dictionaries,
# the handle with its value-type dispatch and value conversions.
target_sources(tvengine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/paged_array.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ordered_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/typed_dictionary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictionary_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dictionary.cpp
)
