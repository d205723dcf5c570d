# cmake -DNM=<nm> -DLIBRARY=<libTVAllocator.so> -P check_exports.cmake
# Fails unless every defined dynamic symbol is in qor::heap and every entry
# point of the interface is there.
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^qor::heap::")
      message(SEND_ERROR "exported outside qor::heap: ${name}")
    endif()
    list(APPEND names "${name}")
  endif()
endforeach()
foreach(entry Create Destroy Allocate Deallocate AllocatedBytes SingletonHeap SetSingletonHeap
              ThisThreadHeap SetHeapCreateHook SetHeapDestroyHook
              SetThisThreadHeap::SetThisThreadHeap SetThisThreadHeap::~SetThisThreadHeap
              SetThisThreadHeap::operator=)
  set(found FALSE)
  foreach(name IN LISTS names)
    string(FIND "${name}" "qor::heap::${entry}(" at)
    if(at EQUAL 0)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(SEND_ERROR "not exported: qor::heap::${entry}")
  endif()
endforeach()
