// rtgen's lexer between the preprocessor and the parser: token codes,
// reserved words, numeric classes, pass-through lines and the two modes the
// parser switches on.
#pragma once

namespace rtgen {

struct pp_token;

// Terminal codes of the parser; below 256 the characters themselves.
enum tok_code : int {
  TkIdent = 257,
  TkStr = 258,
  TkLStr = 259,
  TkFloat = 260,  // suffix f or F
  TkDouble = 261,
  TkLDouble = 262,  // suffix l or L
  TkChar = 263,
  TkLChar = 264,
  TkInt = 265,
  TkUInt = 266,
  TkLong = 267,
  TkULong = 268,
  // 269..289: the two- and three-character operators (PpArrow ... PpOrAsgn)
  TkSizeof = 290,
  TkIntersect = 291,  // "**" in abstract-type mode
  TkOpSym = 292,      // an operator symbol in operator-symbol mode
  TkTypedef = 293,    // 293..309: typedef ... void
  TkTypedefName = 310,
  TkStruct = 311,
  TkUnion = 312,
  TkEnum = 313,
  TkEllipsis = 314,
  TkCase = 315,      // 315..326: case ... return
  TkRunerr = 327,    // 327..332: runerr ... empty_type
  TkTypeName = 333,  // a run-time type name
  TkCompName = 334,  // a run-time component name
  TkVariable = 335,  // 335..346: variable ... end
  TkCInteger = 339,
  TkFunction = 347,  // 347..360: function ... then
  TkTypeCase = 361,  // 361..367: type_case ... B_IProc
  TkOffsetof = 369,
  TkThread = 370,  // __thread, _Thread_local
  TkHost = 371,    // a #host line
};

// The last token rlex took; the parser takes it over with each code.
extern pp_token *cur_tok;
// The file, line and text of the last token taken (kept at the end).
extern const char *lex_file;
extern int lex_line;
extern const char *lex_text;
// 0 normal, 1 operator symbol, 2 abstract-type expressions.
extern int lex_mode;
// The interned "result".
extern char *str_result;

// The next token code, 0 at the end of input.
int rlex();
// Forgets a token read ahead (a parse that ended early leaves one) and
// returns to the normal mode.
void rlex_reset();
// Enters the reserved words and the type and component names at level 0
// (once: the table keeps level 0 across sources).
void add_reserved();
// The integer class of a constant's suffix; t gives the message's text.
int int_kind(const char *suffix, const pp_token *t);
// A #passthru or #rawc line for the C output.
void passthru_line(pp_token *t);

}  // namespace rtgen
