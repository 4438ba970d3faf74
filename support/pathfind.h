// Searching for files: search lists, PATH, the running program, the
// installation root, and the IPATH / LPATH lists.
#pragma once
#include <cstddef>
#include <cstdio>

namespace support {

// dest when the file opens as given or in a directory of list, else null.
char *pathfind(char *dest, const char *list, const char *name, const char *ext);
// 1 with the path in dest when found as an absolute name, in the current
// directory or on PATH; else 0 with dest empty.
int pathFind(const char *name, char *dest, int size);
int pathOpenHandle(const char *name, const char *mode);
FILE *pathOpen(const char *name, const char *mode);
char *findonpath(const char *name, char *dest, int size);
// The absolute canonical path of a program, or null.
char *findexe(const char *name, char *dest, int size);
// A new string: rel taken relative to the running program's file.
char *relfile(const char *argv0, const char *rel);
// A new string: rel under the stamped installation root, else relfile.
char *velrootfile(const char *argv0, const char *rel);
void quotestrcat(char *dest, const char *text);
// A new string: the IPATH or LPATH search list with its installation defaults.
char *libpath(const char *argv0, const char *name);
// A new copy of the variable's value (freed by the caller), or null.
char *getenv_var(const char *name);
int get_CCompiler(char *buf);
int get_arch(char *buf);

// The separators of the last search list seen by pathfind: blanks, ";" and
// ":" (a directory name holding one of them is written in double quotes).
// vet_the_PathSep sets it for a list and answers it.
extern char *vetted_PathSep;
char *vet_the_PathSep(const char *list);

}  // namespace support
