# The parser tables: bison builds the automaton of tgram.y and reports it as
# XML; the parser-table writer (cmake/parser_tables.py), told what is this
# grammar's own by tgram_grammar.py, turns the report into tgram_tab.cpp
# (tables and the syntax-error message of each parse situation).
find_program(BISON_EXECUTABLE bison REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(tgram_y ${CMAKE_CURRENT_SOURCE_DIR}/tgram.y)
set(tgram_xml ${CMAKE_CURRENT_BINARY_DIR}/tgram.xml)
set(tgram_tab ${CMAKE_CURRENT_BINARY_DIR}/tgram_tab.cpp)

add_custom_command(
  OUTPUT ${tgram_xml}
  COMMAND ${BISON_EXECUTABLE} --xml=${tgram_xml} --report=itemset
          --report-file=${CMAKE_CURRENT_BINARY_DIR}/tgram.output
          -o ${CMAKE_CURRENT_BINARY_DIR}/tgram.tab.c ${tgram_y}
  DEPENDS ${tgram_y}
  COMMENT "Building the parser automaton from tgram.y"
  VERBATIM)

add_custom_command(
  OUTPUT ${tgram_tab}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/parser_tables.py
          ${CMAKE_CURRENT_SOURCE_DIR}/tgram_grammar.py xml=${tgram_xml} tokens=${CMAKE_CURRENT_SOURCE_DIR}/ttoken.def
          grammar=${tgram_y} out=${tgram_tab}
  DEPENDS ${tgram_xml} ${CMAKE_CURRENT_SOURCE_DIR}/tgram_grammar.py
          ${PROJECT_SOURCE_DIR}/cmake/parser_tables.py ${PROJECT_SOURCE_DIR}/cmake/lalr_report.py
          ${CMAKE_CURRENT_SOURCE_DIR}/ttoken.def ${tgram_y}
  COMMENT "Extracting the parser tables and syntax-error messages"
  VERBATIM)

list(APPEND TRANSLATOR_GENERATED ${tgram_tab})
