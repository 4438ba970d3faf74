// Finding, checking, reading and relocating a qcode image.
#pragma once
#include <cstddef>

#include "qcode/qcode.h"
#include "vm/values/pstate.h"

extern "C" {

extern int version_check_only;  // -V: check the version and end

// An opened image: the whole file in memory and where its body starts.
struct qcode_file {
  unsigned char *buf;   // the file (malloc'd)
  size_t len;
  size_t body_at;       // the first body byte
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

// The number of record field names of the program's field tables.
word loaded_field_count(program_state *p);
// 1 when [at, at + n) lies inside p's code (instructions and constants).
int in_code_area(program_state *p, const char *at, word n);
// The size of p's string section.
word strings_size(program_state *p);

}  // extern "C"
