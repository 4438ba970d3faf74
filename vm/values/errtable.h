// The run-time error texts: one list, included wherever error numbers and
// texts are needed. ERRDEF(number, text), in ascending order of number.
#pragma once
#include <cstdint>

// Keeps the run-time error numbers and texts in one list that applies the macro passed as ERRDEF
// to every row, so each user decides what a row becomes. A row macro that yields {number, text}
// and a comma turns the entry for 201 into {201, "division by zero"}, one element of an array
// initializer. Nothing separates the rows, so the row macro must bring its own comma or semicolon.
// The backslashes join the rows into one logical line, where a // comment would swallow every row
// after it. The declarations below offer the same rows as an array and a lookup by number.
#define VELMAR_ERROR_TABLE(ERRDEF)                                                     \
  ERRDEF(101, "integer expected or out of range")                                      \
  ERRDEF(102, "numeric expected")                                                      \
  ERRDEF(103, "string expected")                                                       \
  ERRDEF(104, "cset expected")                                                         \
  ERRDEF(105, "file expected")                                                         \
  ERRDEF(106, "procedure or integer expected")                                         \
  ERRDEF(107, "record expected")                                                       \
  ERRDEF(108, "list expected")                                                         \
  ERRDEF(109, "string or file expected")                                               \
  ERRDEF(110, "string or list expected")                                               \
  ERRDEF(111, "variable expected")                                                     \
  ERRDEF(112, "invalid type to size operation")                                        \
  ERRDEF(113, "invalid type to random operation")                                      \
  ERRDEF(114, "invalid type to subscript operation")                                   \
  ERRDEF(115, "structure expected")                                                    \
  ERRDEF(116, "invalid type to element generator")                                     \
  ERRDEF(117, "missing main procedure")                                                \
  ERRDEF(118, "co-expression expected")                                                \
  ERRDEF(119, "set expected")                                                          \
  ERRDEF(120, "two csets, two sets, or two tables expected")                           \
  ERRDEF(121, "function not supported")                                                \
  ERRDEF(122, "set or table expected")                                                 \
  ERRDEF(123, "invalid type")                                                          \
  ERRDEF(124, "table expected")                                                        \
  ERRDEF(125, "list, record, or set expected")                                         \
  ERRDEF(126, "list or record expected")                                               \
  ERRDEF(127, "pattern expected")                                                      \
  ERRDEF(128, "unevaluated variable or function call expected")                        \
  ERRDEF(129, "unable to convert unevaluated variable to pattern")                     \
  ERRDEF(130, "incorrect number of arguments")                                         \
  ERRDEF(131, "string is not a class name")                                            \
  ERRDEF(140, "window expected")                                                       \
  ERRDEF(141, "program terminated by window manager")                                  \
  ERRDEF(142, "attempt to read/write on closed window")                                \
  ERRDEF(143, "malformed event queue")                                                 \
  ERRDEF(144, "window system error")                                                   \
  ERRDEF(145, "bad window attribute")                                                  \
  ERRDEF(146, "incorrect number of arguments to drawing function")                     \
  ERRDEF(147, "window attribute cannot be read or written as requested")               \
  ERRDEF(148, "graphics is not enabled in this virtual machine")                       \
  ERRDEF(150, "drawing a 3D object while in 2D mode")                                  \
  ERRDEF(151, "pushed/popped too many matrices")                                       \
  ERRDEF(152, "modelview or projection expected")                                      \
  ERRDEF(153, "texture not in correct format")                                         \
  ERRDEF(154, "must have an even number of texture coordinates")                       \
  ERRDEF(155, "3D graphics is not enabled in this virtual machine")                    \
  ERRDEF(160, "nonexistent variable name")                                             \
  ERRDEF(161, "cannot convert unevaluated variable to pattern")                        \
  ERRDEF(162, "uninitialized pattern")                                                 \
  ERRDEF(163, "object, method, or method parameter problem in unevaluated expression") \
  ERRDEF(164, "unsupported unevaluated expression")                                    \
  ERRDEF(165, "null pattern argument where name was expected")                         \
  ERRDEF(166, "unable to produce pattern image, possible malformed pattern")           \
  ERRDEF(170, "string or integer expected")                                            \
  ERRDEF(171, "UDP socket expected")                                                   \
  ERRDEF(172, "signal handler procedure must take one argument")                       \
  ERRDEF(173, "cannot open directory for writing")                                     \
  ERRDEF(174, "invalid file operation")                                                \
  ERRDEF(175, "network connection expected")                                           \
  ERRDEF(180, "invalid mutex")                                                         \
  ERRDEF(181, "invalid condition variable")                                            \
  ERRDEF(182, "illegal recursion in initial clause")                                   \
  ERRDEF(183, "concurrent threads are not enabled in this virtual machine")            \
  ERRDEF(184, "structure cannot have more than one mutex at the same time")            \
  ERRDEF(185, "converting an active co-expression to a thread is not yet supported")   \
  ERRDEF(186, "mutex is not locked by the current thread")                             \
  ERRDEF(190, "dbm database expected")                                                 \
  ERRDEF(191, "cannot open dbm database")                                              \
  ERRDEF(201, "division by zero")                                                      \
  ERRDEF(202, "remaindering by zero")                                                  \
  ERRDEF(203, "integer overflow")                                                      \
  ERRDEF(204, "real overflow, underflow, or division by zero")                         \
  ERRDEF(205, "invalid value")                                                         \
  ERRDEF(206, "negative first argument to real exponentiation")                        \
  ERRDEF(207, "invalid field name")                                                    \
  ERRDEF(208, "second and third arguments to map of unequal length")                   \
  ERRDEF(209, "invalid second argument to open")                                       \
  ERRDEF(210, "non-ascending arguments to detab/entab")                                \
  ERRDEF(211, "by value equal to zero")                                                \
  ERRDEF(212, "attempt to read file not open for reading")                             \
  ERRDEF(213, "attempt to write file not open for writing")                            \
  ERRDEF(214, "input/output error")                                                    \
  ERRDEF(215, "attempt to refresh &main")                                              \
  ERRDEF(216, "external function not found")                                           \
  ERRDEF(217, "unsafe inter-program variable assignment")                              \
  ERRDEF(218, "invalid file name")                                                     \
  ERRDEF(301, "evaluation stack overflow")                                             \
  ERRDEF(302, "memory violation")                                                      \
  ERRDEF(303, "inadequate space for evaluation stack")                                 \
  ERRDEF(304, "inadequate space in qualifier list")                                    \
  ERRDEF(305, "inadequate space for static allocation")                                \
  ERRDEF(306, "inadequate space in string region")                                     \
  ERRDEF(307, "inadequate space in block region")                                      \
  ERRDEF(308, "system stack overflow in co-expression")                                \
  ERRDEF(309, "pattern stack overflow")                                                \
  ERRDEF(402, "program not compiled with debugging option")                            \
  ERRDEF(500, "program malfunction")                                                   \
  ERRDEF(600, "vidget usage error")                                                    \
  ERRDEF(1040, "socket error")                                                         \
  ERRDEF(1041, "cannot initialize network library")                                    \
  ERRDEF(1042, "fdup of closed file")                                                  \
  ERRDEF(1043, "invalid signal")                                                       \
  ERRDEF(1044, "invalid operation to flock/fcntl")                                     \
  ERRDEF(1045, "invalid mode string")                                                  \
  ERRDEF(1046, "invalid permission string for umask")                                  \
  ERRDEF(1047, "invalid protocol name")                                                \
  ERRDEF(1048, "low-level read or select mixed with buffered read")                    \
  ERRDEF(1049, "nonexistent service or services database error")                       \
  ERRDEF(1050, "command not found")                                                    \
  ERRDEF(1051, "cannot create temporary file")                                         \
  ERRDEF(1052, "cannot create pipe")                                                   \
  ERRDEF(1053, "empty pipe")                                                           \
  ERRDEF(1100, "ODBC connection expected")                                             \
  ERRDEF(1200, "system error (see errno)")                                             \
  ERRDEF(1201, "malformed URL")                                                        \
  ERRDEF(1202, "missing username in URL")                                              \
  ERRDEF(1203, "unknown scheme in URL")                                                \
  ERRDEF(1204, "cannot parse URL")                                                     \
  ERRDEF(1205, "cannot connect")                                                       \
  ERRDEF(1206, "unknown host")                                                         \
  ERRDEF(1207, "invalid field in header")                                              \
  ERRDEF(1208, "messaging file expected")                                              \
  ERRDEF(1209, "cannot determine smtpserver (set VELMAR_SMTPSERVER)")                  \
  ERRDEF(1210, "cannot determine user return address (set VELMAR_USERADDRESS)")        \
  ERRDEF(1211, "invalid email address")                                                \
  ERRDEF(1212, "server error")                                                         \
  ERRDEF(1213, "POP messaging file expected")                                          \
  ERRDEF(1310, "bad socket attribute")                                                 \
  /* end */

// {number, text} rows of the table, ended by {0, ""}.
extern "C" {
// The members stand in the order of the ERRDEF arguments, so a row macro can brace-initialize an
// element directly; swapping them would break such initializers. The numbers have gaps (131 is
// followed by 140, 218 by 301, 1053 by 1100), so a number cannot serve as an index and has to be
// searched for. In table order 101 is at index 0, 131 at index 30, 140 at index 31 and 201 at
// index 68.
struct error_row {
  // Zero marks the end of the array, so no real error may use it: a scan that stops at 0 would
  // miss every row behind such an entry. err_msg also takes 0 to mean the pending error, which
  // leaves no way to raise an error with that number. The rows ascend, so a scan may give up at
  // the first larger number: a search for 132 can end on reaching 140. A new row belongs at its
  // sorted place and needs an unused number, since a search by number cannot tell two equal ones
  // apart.
  int32_t number;
  // With rows made from the table this points at a string literal, which lives for the whole run:
  // the pointer may be kept, but its characters must not be changed or freed. The text is the bare
  // message, without its number or a line end, so code that prints it has to add both. Commas
  // inside the quotes do not split the macro arguments, so "list, record, or set expected" still
  // arrives at ERRDEF as one text.
  const char *text;
};
// The bound is left open, so the type is incomplete here and sizeof cannot give the length to code
// that only includes this header. A loop over the rows must either stop at number 0 or count up to
// error_table_rows. The extern matters as well: a const array at namespace scope would otherwise
// have internal linkage in C++, and its definition would not be visible to other source files. The
// elements are const, so the table can be read but not altered through this name.
extern const error_row error_table[];
// Counts the ERRDEF rows and leaves out the closing row with number 0. The groups add up as 68
// rows from 101 to 191, 18 from 201 to 218, 9 from 301 to 309, 3 for 402, 500 and 600, 14 from
// 1040 to 1053, 1 for 1100, 14 from 1200 to 1213 and 1 for 1310: 128. Error rows therefore have
// indexes 0 to 127, and the end row is at index 128. The figure is written by hand, so adding or
// removing an ERRDEF row means changing it too; a value too small would hide the last rows from a
// counted loop.
constexpr int error_table_rows = 128;
// The text of error n; "" when the table has no row for n.
const char *error_text(int n);
}
