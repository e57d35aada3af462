# Helpers that every layer uses, so the targets stay alike.

# Warnings of our own code are errors.
function(grd_hub_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 at -O3 reports overlaps inside std::string that cannot happen (its bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# grd_hub_library(NAME DEPS dep...): the library of one layer, built from the .cc files of the
# calling folder; its headers are included as "layer/file.h" from the project root. A layer that
# has no code yet is an interface library that only carries its place in the link order.
function(grd_hub_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    grd_hub_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# grd_hub_test(NAME DEPS dep...): one GoogleTest binary from the .cc files of the calling folder.
function(grd_hub_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} grd_test_support GTest::gtest GTest::gtest_main)
  grd_hub_warnings(${name})
  # The fixtures' folder comes from the environment when the user sets GRD_HUB_FIXTURES, else
  # from the build's default compiled into the test support.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
