// Finding, checking, reading and relocating a qcode image.
#pragma once
#include <cstddef>

#include "qcode/qcode.h"
#include "vm/services/runner.h"
#include "vm/values/pstate.h"

extern "C" {

extern int version_check_only;  // -V: check the version and end

// An opened image: the whole file in memory and where its body starts.
struct qcode_file {
  unsigned char *buf;  // the file (malloc'd)
  size_t len;
  size_t body_at;  // the first body byte
  qcode::qcode_header h;
};

// Finds the file (name as given when it ends in ".exe", else name.exe,
// name.bat, name.cmd, name), reads it and checks its prefix and header.
// Answers 0 when no candidate opens; every other fault is a start-up error.
int open_qcode(const char *name, qcode_file *qf);

// Copies (or inflates) the body into p's code area and frees the file.
void read_code(const char *name, qcode_file *qf, program_state *p);

// Points p's section pointers into its code area (p->code set).
void set_sections(program_state *p, const qcode::qcode_header &h);

// Turns the image's offsets into addresses and binds the built-ins, after
// checking every offset and size against the image. A fault is the
// start-up error "bad qcode file: damaged header" with the name.
void relocate_program(program_state *p, const char *name);

// 1 when [at, at + n) lies inside p's code (instructions and constants).
int in_code_area(program_state *p, const char *at, word n);
// The size of p's string section.
word strings_size(program_state *p);

// --- Programs added by load() -------------------------------------------------------
// The main co-expression of a new program: one zeroed block that holds the
// co-expression, its program state, its thread state, a code area of
// codesize bytes and an interpreter stack of stacksize bytes; the program
// state and the thread state get their initial values and the thread state
// its own regions of the sizes given (bytes). Null when the memory cannot
// be had.
b_coexpr *new_program_state(word codesize, word stacksize, word strsize, word blksize);
// Reads the image of name into a new program (its standard files copies of
// the file blocks of in, out and err, descriptors the caller tends) and
// relocates it; answers its main co-expression, null
// when no file of that name opens. Every fault of the image is a start-up
// error, as at start-up; no memory for the program ends the process.
b_coexpr *load_program(const char *name, dptr in, dptr out, dptr err, word blksize, word strsize,
                       word stacksize);
// Makes the first activation of a loaded program's main co-expression run
// its main procedure with the list *args (a list): the bootstrap's frame,
// main and the list on its stack. A first global that is no procedure is
// the fatal error 117.
void loaded_main_prepare(b_coexpr *mc, dptr args);
// The bootstrap that loaded programs' main co-expressions run, shared by
// all of them and written once: no-op, invoke 1, coret, efail, and at the
// failure point cofail and a goto back to it.
const uint32_t *loaded_bootstrap();
// The bootstrap's failure point (its cofail).
const uint32_t *loaded_bootstrap_fail();

// The program of the co-expression whose program's code and strings hold
// address a (the co-expression list, under its mutex once threads run);
// null when none does.
program_state *find_program(const void *a);

}  // extern "C"
