# What cmake --install puts under its prefix:
#   bin/memgauge
#   lib/lib<name>.so              the five libraries
#   include/...                   their public headers (the source tree's paths)
#   lib/cmake/TAVRO/              the CMake package: find_package(TAVRO) gives
#                                 one imported target TAVRO::<name> per library
#   lib/pkgconfig/<name>.pc       one pkg-config file per library
# Both carry the include folder and what a client links beside the library:
# TBB where the headers use its allocator (TVDATE's strings), and TVFCLib for
# TVDATE, whose values are TVFCLib's NUMBERs. Each library links its own
# dependencies itself; the installed files name their prefix only relative
# to their own place, so the tree may be installed anywhere.
set(TV_LIBRARIES TVException TVAllocator TVFPFormat TVFCLib TVDATE)

install(TARGETS memgauge RUNTIME DESTINATION bin)
install(TARGETS ${TV_LIBRARIES} EXPORT TAVROTargets
        LIBRARY DESTINATION lib
        FILE_SET HEADERS DESTINATION include)
target_link_libraries(TVDATE INTERFACE $<INSTALL_INTERFACE:TAVRO::TVFCLib>)
install(EXPORT TAVROTargets NAMESPACE TAVRO:: DESTINATION lib/cmake/TAVRO)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/install/TAVROConfig.cmake DESTINATION lib/cmake/TAVRO)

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
