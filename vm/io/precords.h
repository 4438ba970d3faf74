// The record types of the system built-ins, whose constructors the virtual
// machine makes itself on first use, and the builder that fills one.
#pragma once
#include <cstdint>
#include <string>

#include "vm/values/blocks.h"

enum posix_record : int {
  PR_Lock,
  PR_Message,
  PR_Servent,
  PR_Hostent,
  PR_Timeval,
  PR_Rusage,
  PR_Group,
  PR_Passwd,
  PR_Stat,
  PR_NumTypes
};

// One field value of a record being built: null, an integer or a string.
struct prec_field {
  enum kind_t { Null, Int, Str } kind = Null;
  int64_t i = 0;
  std::string s;
  static prec_field null() { return {}; }
  static prec_field num(int64_t v) {
    prec_field f;
    f.kind = Int;
    f.i = v;
    return f;
  }
  static prec_field str(std::string v) {
    prec_field f;
    f.kind = Str;
    f.s = std::move(v);
    return f;
  }
};

extern "C" {
// The constructor of type t, made once (under the record-constructor
// mutex); the program ends with "failed to create posix record
// constructor" when it cannot be made.
b_proc *posix_record_ctor(int t);
}

// Makes a record of type t in *result (a tended slot) from n field values
// (as many as the type has; missing ones stay null). true, or false with the
// pending storage error. A field value that is a record already in *result's
// slot is not supported: nested records are stored afterwards by the caller.
bool make_posix_record(int t, const prec_field *fields, int n, dptr result);
