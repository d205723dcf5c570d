# What cmake --install puts under its prefix:
#   bin/memgauge
#   lib/lib<name>.so.<version>    the five libraries, each with the link of its
#   lib/lib<name>.so.<major>      SONAME (what programs load) and the
#   lib/lib<name>.so              unversioned link (what clients link with)
#   include/tavro/...             their public headers (the source tree's
#                                 paths below include/tavro)
#   lib/cmake/TAVRO/              the CMake package: find_package(TAVRO) gives
#                                 one imported target TAVRO::<name> per library
#                                 (the components), with its version file
#   lib/pkgconfig/<name>.pc       one pkg-config file per library
# Both carry the include folder and what a client links beside the library:
# TBB where the headers use its allocator (TVDATE's strings), and TVFCLib for
# TVDATE, whose values are TVFCLib's NUMBERs. Each library links its own
# dependencies itself; the installed files name their prefix only relative
# to their own place, so the tree may be installed anywhere.
set(TV_LIBRARIES TVException TVAllocator TVFPFormat TVFCLib TVDATE)
# One version for them all: a new major number is a new SONAME, which an
# older program does not load.
set_target_properties(${TV_LIBRARIES} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS memgauge RUNTIME DESTINATION bin)
install(TARGETS ${TV_LIBRARIES} EXPORT TAVROTargets
        LIBRARY DESTINATION lib
        FILE_SET HEADERS DESTINATION include/tavro)
target_link_libraries(TVDATE INTERFACE $<INSTALL_INTERFACE:TAVRO::TVFCLib>)
install(EXPORT TAVROTargets NAMESPACE TAVRO:: DESTINATION lib/cmake/TAVRO)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/TAVROConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/TAVROConfig.cmake INSTALL_DESTINATION lib/cmake/TAVRO NO_SET_AND_CHECK_MACRO)
# A client that asks for 1 or 1.x finds any 1.y; 2.0 is refused.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/TAVROConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/TAVROConfig.cmake ${CMAKE_BINARY_DIR}/cmake/TAVROConfigVersion.cmake
        DESTINATION lib/cmake/TAVRO)

# pkg-config: Requires names what the library's headers need at link time.
set(TV_PC_REQUIRES_TVException "")
set(TV_PC_REQUIRES_TVAllocator "")
set(TV_PC_REQUIRES_TVFPFormat "")
set(TV_PC_REQUIRES_TVFCLib "")
set(TV_PC_REQUIRES_TVDATE "TVFCLib tbb")
set(TV_PC_DESCRIPTION_TVException "TAVRO error type with its per-thread trail of function names")
set(TV_PC_DESCRIPTION_TVAllocator "TAVRO private heaps, singleton heap and per-thread current heap")
set(TV_PC_DESCRIPTION_TVFPFormat "TAVRO formatting of a double through a printf format")
set(TV_PC_DESCRIPTION_TVFCLib "TAVRO 28-byte decimal numbers and formula language")
set(TV_PC_DESCRIPTION_TVDATE "TAVRO date, time, timestamp and interval conversions")
foreach(lib ${TV_LIBRARIES})
  set(TV_PC_NAME ${lib})
  set(TV_PC_REQUIRES_LINE "")
  if(TV_PC_REQUIRES_${lib})
    set(TV_PC_REQUIRES_LINE "Requires: ${TV_PC_REQUIRES_${lib}}\n")
  endif()
  set(TV_PC_DESCRIPTION ${TV_PC_DESCRIPTION_${lib}})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/library.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc DESTINATION lib/pkgconfig)
endforeach()
