# Checks that the library's dynamic symbol table defines only the error
# type's interface in namespace qor, and all of it.
# Usage: cmake -DNM=<nm> -DLIB=<libTVException.so> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only --demangle ${LIB}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(strays "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    list(APPEND names "${name}")
    if(NOT name MATCHES "^((typeinfo|typeinfo name|vtable) for )?qor::")
      list(APPEND strays "${name}")
    endif()
  endif()
endforeach()
if(strays)
  list(JOIN strays "\n  " shown)
  message(FATAL_ERROR "exported outside namespace qor:\n  ${shown}")
endif()

set(required
  "qor::SetBadAllocErrorCode(int)"
  "qor::GetBadAllocErrorCode()"
  "qor::zo::Exception::Exception()"
  "qor::zo::Exception::Exception(char const*)"
  "qor::zo::Exception::Exception(int, char const*)"
  "qor::zo::Exception::Exception(qor::zo::Exception const&)"
  "qor::zo::Exception::operator=(qor::zo::Exception const&)"
  "qor::zo::Exception::~Exception()"
  "qor::zo::Exception::Append(char const*) const"
  "qor::zo::Exception::what() const"
  "qor::zo::Exception::GetStackTrace() const"
  "qor::zo::Exception::GetErrorCode() const"
  "typeinfo for qor::zo::Exception"
  "vtable for qor::zo::Exception"
  "qor::zo::StackContextHandle::StackContextHandle()"
  "qor::zo::StackContextHandle::StackContextHandle(qor::zo::StackContextHandle&&)"
  "qor::zo::StackContextHandle::operator=(qor::zo::StackContextHandle&&)"
  "qor::zo::StackContextInit::StackContextInit()"
  "qor::zo::StackContextInit::StackContextInit(qor::zo::StackContextHandle&)"
  "qor::zo::StackContextInit::~StackContextInit()"
  "qor::zo::StackContextInit::operator=(qor::zo::StackContextInit const&)"
  "qor::heap::SetThisThreadHeap::operator=(qor::heap::SetThisThreadHeap const&)"
)
set(missing "")
foreach(symbol IN LISTS required)
  list(FIND names "${symbol}" index)
  if(index EQUAL -1)
    list(APPEND missing "${symbol}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "not exported:\n  ${shown}")
endif()
list(LENGTH names count)
message(STATUS "${count} exported symbols, all in namespace qor")
