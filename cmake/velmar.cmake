# Helpers for the subsystem CMakeLists files.

# velmar_subdirectories(FOLDER...): adds the named folders of the current
# source folder, each of which must have a CMakeLists.txt. A folder beside
# them that has one but is not named is an error: no part of the tree drops
# out of the build unnoticed.
function(velmar_subdirectories)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(e ${entries})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${e} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${e}/CMakeLists.txt
       AND NOT e IN_LIST ARGN)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${e} has a CMakeLists.txt but is not among the "
                          "folders that ${CMAKE_CURRENT_LIST_FILE} adds")
    endif()
  endforeach()
  foreach(d ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt is missing")
    endif()
    add_subdirectory(${d})
  endforeach()
endfunction()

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

# velmar_vm_folder(NAME STATIC|OBJECT [ROUTINES] [EXCLUDE files...] [DEPS libs...]):
# the library of a virtual machine folder: every *.cpp of the folder but the
# excluded ones (a new file is picked up by the next build). A folder of
# routines has its *.def routine lists gathered for routine_lists_all.h
# (vm/CMakeLists.txt).
function(velmar_vm_folder name kind)
  cmake_parse_arguments(V "ROUTINES" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(f ${V_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  add_library(${name} ${kind} ${srcs})
  target_link_libraries(${name} PUBLIC ${V_DEPS})
  if(V_ROUTINES)
    file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.def)
    set_property(GLOBAL APPEND PROPERTY VELMAR_ROUTINE_LISTS ${lists})
  endif()
endfunction()

# velmar_unit_tests(NAME DIR LIBS... [TSAN paths...]): one GoogleTest binary
# of every *_test.cpp below DIR, registered with CTest under the label unit.
# The tests of the files or folders named after TSAN (relative to DIR), which
# exercise threads, co-expressions and shared structures, carry the label
# tsan as well: the ThreadSanitizer build runs those.
function(velmar_unit_tests name dir)
  cmake_parse_arguments(V "" "" "TSAN" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    message(FATAL_ERROR "${dir} holds no *_test.cpp")
  endif()
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${V_UNPARSED_ARGUMENTS} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELMAR_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    VELMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT V_TSAN)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 120)
    return()
  endif()
  # The suites of the TSAN files, as a GoogleTest filter.
  set(filter "")
  foreach(p ${V_TSAN})
    if(IS_DIRECTORY ${dir}/${p})
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/${p}/*_test.cpp)
    elseif(EXISTS ${dir}/${p})
      set(files ${dir}/${p})
    else()
      message(FATAL_ERROR "velmar_unit_tests(${name}): no ${dir}/${p}")
    endif()
    foreach(f ${files})
      file(STRINGS ${f} heads REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
      foreach(h ${heads})
        string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${h}")
        if(NOT "${suite}.*" IN_LIST filter)
          list(APPEND filter "${suite}.*" "*/${suite}.*")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(NOT filter)
    message(FATAL_ERROR "velmar_unit_tests(${name}): no test suites in ${V_TSAN}")
  endif()
  list(JOIN filter ":" filter)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" TEST_LIST ${name}_tsan
                       PROPERTIES LABELS unit TIMEOUT 120)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${filter}"
                       PROPERTIES LABELS unit TIMEOUT 120)
  # The second label goes on after discovery (a list does not pass through
  # the discovery's properties), from the list that the first one names.
  set(labels ${CMAKE_CURRENT_BINARY_DIR}/${name}_tsan.cmake)
  file(WRITE ${labels} "if(${name}_tsan)\n"
                       "  set_tests_properties(\${${name}_tsan} PROPERTIES LABELS \"unit;tsan\")\n"
                       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
endfunction()
