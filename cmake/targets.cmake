# One static library per layer, its sources globbed from its folder so that a new file needs no
# edit here.
function(vl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
  # GCC 12 at -O3 (Release) reports overlapping copies in inlined std::string concatenation that
  # cannot happen (its known false -Wrestrict); other compilers and build types keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()

function(vl_library name dir)
  cmake_parse_arguments(A "" "" "LINKS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/${ex}(/|$)")
  endforeach()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  vl_warnings(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LINKS})
endfunction()

# A test executable per area: every *_test.cpp under tests/<area>, discovered by CTest.
# WRAPPER: a command that every run of the executable goes through (a virtual display);
# RESOURCE_LOCK: tests holding the same lock never run at the same time.
function(vl_test_area area)
  cmake_parse_arguments(A "" "WRAPPER;RESOURCE_LOCK" "LINKS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe vl_test_${area})
  add_executable(${exe} ${srcs})
  vl_warnings(${exe})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${A_LINKS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${exe} PRIVATE
    VL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Conversions run in the worker executable at the top of the build tree.
  set(props TIMEOUT 300 ENVIRONMENT VARNELITH_CONVERSION_WORKER=${CMAKE_BINARY_DIR}/varnelith-conversion-worker)
  if(A_WRAPPER)
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${A_WRAPPER})
  endif()
  if(A_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
