# rtgen's preprocessor against gcc's: one test per header of the corpus, one
# with all of them, one per purpose-written case in ppcases/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ppcompare_headers stdio.h string.h stdlib.h ctype.h errno.h setjmp.h signal.h time.h
    math.h assert.h locale.h wchar.h stdint.h inttypes.h fcntl.h unistd.h limits.h float.h
    stddef.h stdarg.h zlib.h gmp.h gdbm.h ndbm.h sql.h sqlext.h
    sys/socket.h netinet/in.h netdb.h arpa/inet.h linux/stddef.h linux/types.h linux/if.h
    linux/netlink.h)
set(ppcompare ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/ppcompare.py
    ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/rtgen)
foreach(h ${ppcompare_headers})
  add_test(NAME gcc-pp/${h} COMMAND ${ppcompare} ${h})
endforeach()
add_test(NAME gcc-pp/all-headers COMMAND ${ppcompare} ${ppcompare_headers})
file(GLOB ppcompare_cases CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ppcases/*.c)
foreach(c ${ppcompare_cases})
  get_filename_component(n ${c} NAME_WE)
  add_test(NAME gcc-pp/case/${n} COMMAND ${ppcompare} --file ${c})
  set_tests_properties(gcc-pp/case/${n} PROPERTIES LABELS gcc-pp TIMEOUT 120)
endforeach()
foreach(h ${ppcompare_headers} all-headers)
  set_tests_properties(gcc-pp/${h} PROPERTIES LABELS gcc-pp TIMEOUT 120)
endforeach()
