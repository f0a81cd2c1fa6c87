# One library target per folder and one test executable per folder.
# Sources are picked up by pattern so that a new file pair needs no build edit.

# kovo_folder_library(<target> [LINKS <libs...>])
#   Builds every *.cpp of the calling folder (not its tests/) into a static library.
function(kovo_folder_library target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
  else()
    # A folder of headers only, so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# A test program's own sources compile a quarter faster at -O1 than at -O2; what they test, the libraries and the
# programs, keeps the build's optimisation.
set(KOVO_TEST_SOURCE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O1>)

# kovo_folder_tests(<target> [LINKS <libs...>])
#   Builds tests/*_test.cpp of the calling folder into <target>_tests and registers each case with CTest.
function(kovo_folder_tests target)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target}_tests ${sources})
  set_target_properties(${target}_tests PROPERTIES UNITY_BUILD_BATCH_SIZE ${KOVO_TEST_UNITY_BATCH_SIZE})
  target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_LINKS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${target}_tests PRIVATE ${KOVO_TEST_SOURCE_OPTIONS})
  target_compile_definitions(${target}_tests PRIVATE
    KOVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KOVO_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    KOVO_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  kovo_precompile_test_headers(${target}_tests)
  gtest_discover_tests(${target}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# kovo_links_qt(<target> <result>): whether <target> links Qt, directly or through the libraries it links.
function(kovo_links_qt target result)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6::")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${item} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${item} LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endif()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

# kovo_precompile_test_headers(<target>)
#   The headers nearly every test file includes, parsed once for all test executables: each reuses the
#   precompiled header of a small program built with the same flags (one without Qt, one with Qt, whose
#   flags differ). System headers only, so that no file sees a project declaration it did not ask for.
function(kovo_precompile_test_headers target)
  if(NOT KOVO_PRECOMPILED_HEADERS)
    return()
  endif()
  kovo_links_qt(${target} qt)
  if(qt)
    set(owner kovo_test_headers_qt)
  else()
    set(owner kovo_test_headers)
  endif()
  if(NOT TARGET ${owner})
    set(main ${PROJECT_BINARY_DIR}/${owner}.cpp)
    file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
    add_executable(${owner} ${main})
    target_link_libraries(${owner} PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    target_compile_options(${owner} PRIVATE -pthread ${KOVO_TEST_SOURCE_OPTIONS})
    if(qt)
      target_link_libraries(${owner} PRIVATE Qt6::Core)
    endif()
    target_precompile_headers(${owner} PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <cwchar> <filesystem> <fstream> <functional>
      <map> <memory> <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread> <vector>)
  endif()
  # libmsi's flags bring -pthread, which a precompiled header must see too: all tests get it.
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()
