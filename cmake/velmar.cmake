# Helpers for the subsystem CMakeLists files.

# velmar_library(NAME SOURCES... [DEPS libs...]): a static library of the given
# sources, or an interface library while a subsystem has none yet.
function(velmar_library name)
  cmake_parse_arguments(V "" "" "SOURCES;DEPS" ${ARGN})
  if(V_SOURCES)
    add_library(${name} STATIC ${V_SOURCES})
    target_link_libraries(${name} PUBLIC ${V_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${V_DEPS})
  endif()
endfunction()

# velmar_unit_tests(NAME DIR DEPS...): one GoogleTest binary of every *_test.cpp
# below DIR, registered with CTest.
function(velmar_unit_tests name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELMAR_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    VELMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
