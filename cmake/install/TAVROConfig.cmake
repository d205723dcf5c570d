# find_package(TAVRO): the imported targets TAVRO::TVException,
# TAVRO::TVAllocator, TAVRO::TVFPFormat, TAVRO::TVFCLib and TAVRO::TVDATE,
# each with the include folder of the installed headers and what a client
# links beside it. A program linked in its build tree finds the libraries
# through the run path CMake gives it; an installed one needs its own (for
# example CMAKE_INSTALL_RPATH_USE_LINK_PATH ON).
include(CMakeFindDependencyMacro)
# TVDATE's headers use TBB's allocator and concurrent hash map.
find_dependency(TBB)
include(${CMAKE_CURRENT_LIST_DIR}/TAVROTargets.cmake)
