// The bottom layer of rtgen's C preprocessor: token records and kinds, the
// stack of sources, characters read from files (trigraphs, line splicing),
// the scanner that turns characters into tokens and recognises directive
// lines, and the records that the macro layer builds.
//
// Ownership: a token belongs to whoever holds it; the consumer frees it
// (tok_free). Token texts and file names are interned in the string table
// and live for the run, so they are compared by address. Macro records are
// counted: the table holds one reference and every active expansion one.
#pragma once
#include <cstdio>
#include <string>

#include "support/strtbl.h"

namespace rtgen {

// Token kinds. Below 256 a kind is the character itself; the numbers below
// 1000 are also the parser's terminal codes.
enum pp_kind : int {
  PpIdent = 257,
  PpStr = 258,    // string literal; also a quoted header name
  PpLStr = 259,   // L"..."
  PpChar = 263,   // character constant
  PpLChar = 264,  // L'...'
  PpArrow = 269,  // the two- and three-character operators, 269..289
  PpIncr,
  PpDecr,
  PpShl,
  PpShr,
  PpLe,
  PpGe,
  PpEq,
  PpNe,
  PpAndAnd,
  PpOrOr,
  PpMulAsgn,
  PpDivAsgn,
  PpModAsgn,
  PpAddAsgn,
  PpSubAsgn,
  PpShlAsgn,
  PpShrAsgn,
  PpAndAsgn,
  PpXorAsgn,
  PpOrAsgn,  // 289
  PpEllipsis = 314,
  PpWhite = 1001,   // blanks, tabs, newlines, comments
  PpNumber = 1002,  // preprocessing number
  PpIf = 1003,
  PpElse,
  PpIfdef,
  PpIfndef,
  PpElif,
  PpEndif,
  PpInclude,
  PpDefine,
  PpUndef,
  PpLine,
  PpError,
  PpPragma,          // 1014
  PpPaste = 1015,    // "##"
  PpDirEnd = 1016,   // white space that ends a directive line
  PpHdrName = 1017,  // <name>
  PpBegdef = 1018,
  PpEnddef = 1019,
  PpNull = 1020,      // a line holding only "#"
  PpPassthru = 1021,  // #passthru, #host, #rawc
  PpNotDirective = 9999,
};

// Token flags.
constexpr int TokExact = 1;     // scanned from a file, or placed at the call that made it
constexpr int TokNoExpand = 2;  // an identifier never to be expanded

struct pp_token {
  int kind;
  char *text;         // interned; literals without their quotes, escapes as written
  const char *fname;  // interned
  int line;
  int flags;
};

inline bool is_white(int kind) { return kind == PpWhite || kind == PpDirEnd; }

struct tok_cell {
  pp_token *tok;
  tok_cell *next;
  int param;  // in a macro body: the index of the parameter it names, else -1
};

struct param_name {
  char *name;  // interned
  param_name *next;
  bool raw_use;  // the body stringizes or pastes it, so its argument as written is kept
};

struct macro_rec {
  char *name;  // interned
  // -1 object-like, 0 or more function-like, -2 fixed predefined text,
  // -3 computed at each use.
  int nparams;
  int begdef;
  bool variadic;  // the last parameter takes the rest of the arguments
  param_name *params;
  tok_cell *body;
  int refs;    // the table's reference and one per active expansion
  int active;  // expansions of it now on a source stack
  macro_rec *next;
};

struct expansion {
  macro_rec *m;
  tok_cell **raw;  // the arguments as written, one list per parameter
  tok_cell **exp;  // the arguments macro-expanded
  tok_cell *pos;   // next body cell
  // The call left the variadic arguments out (f(a) for f(a, ...), or f()
  // for f(...)): a comma pasted to them goes.
  bool va_omitted;
};

// A file, standard input, or a text made in memory.
struct char_src {
  FILE *stream;        // null for a text made in memory
  const char *fname;   // interned
  int cap;             // characters per refill
  int *chars;          // cap + 4 entries; -1 marks the end
  int *lines;          // the physical line of each character
  int cur, end;        // the cursor and the end of the valid characters
  long long line_off;  // added to the physical line (set by #line)
  int state;           // 2 start of a line, 1 inside a line, 3 inside a directive line
  pp_token *lookahead;
  // The reader of a stream.
  bool at_eof;
  int last;       // the last character stored
  int phys_line;  // the line being read
  long line_len;  // characters stored since the last newline
  int raw_push[3];
  int nraw_push;
  int spliced_push;  // a character read past a backslash, or -2
  // The last token of the directive line being scanned.
  int prev_kind, prev_line;
};

enum src_kind : int { SrcChars = 0, SrcExpansion = 1, SrcList = 2, SrcPaste = 4, SrcBottom = 5 };

// An entry of the source stack.
struct pp_src {
  int kind;
  tok_cell *conds;   // open conditional directives, newest first
  tok_cell *pushed;  // pushed-back tokens, read first (last pushed first)
  pp_src *prev;
  char_src *cs;    // SrcChars
  expansion *ex;   // SrcExpansion
  tok_cell *list;  // SrcList: the next cell (not owned); SrcPaste: the rest, owned
                   // and handed out (a paste, or an argument consumed by its expansion)
  // The position given to the first token read from this entry, when set.
  bool pending;
  const char *pfile;
  int pline;
};

// Preprocessor mode: 0 translate, 1 preprocessed text, 2 with comments.
extern int pp_mode;
// The top of the source stack; its bottom entry gives no token.
extern pp_src *src_top;
// Characters of token texts are gathered here before they are interned.
extern support::str_buf pp_sbuf;
// Expansions on the stacks plus arguments being expanded: the nesting bound.
extern int pp_nesting;
constexpr int PpMaxNesting = 10000;
// The longest line read from a file (after splicing): a longer one is a
// fatal error while it is read, so a file without line ends (a device)
// never fills memory.
constexpr long PpMaxLine = 16777216;

// Once per run: the string buffer and the directive names.
void init_pp_strings();

// The source stack.
pp_src *push_src(int kind);
void push_bottom();
void close_src();
// Pushes a file source reading stream (named name) and fills its first buffer.
void open_src_file(const char *name, FILE *stream);
// Pushes a text made in memory, every character on line, starting in state.
void push_text(const char *name, const char *text, size_t len, int line, int state);
void fill_chars(char_src *cs);
// The next token of the character source on top, or null when it is exhausted.
pp_token *scan_pp_token();
// The line of the character at the cursor (with the #line offset).
int cs_line(char_src *cs);
// Sets the offset so that the line at the cursor gets the number line.
void cs_set_line(char_src *cs, int line);

// Records.
pp_token *new_tok(int kind, char *text, const char *fname, int line, int flags = 0);
pp_token *copy_tok(const pp_token *t);
tok_cell *new_tok_cell(pp_token *t, tok_cell *next = nullptr);
param_name *new_param_name(char *name);
macro_rec *new_macro_rec(char *name, int nparams, int begdef, param_name *params, tok_cell *body);
void tok_free(pp_token *t);
void tok_list_free(tok_cell *c);
void param_list_free(param_name *p);
void macro_free(macro_rec *m);
void macro_release(macro_rec *m);
void macro_bucket_release(macro_rec *chain);

// Pushes t back on the top source; it is read again first.
void push_back_tok(pp_token *t);

// The token as it was written: quotes around literals, L before wide ones.
void tok_spelling(const pp_token *t, std::string &out);
// prefix, text with '"' and '\' preceded by '\', suffix.
void quote_text(const char *prefix, const char *text, const char *suffix, std::string &out);
// Interns a text.
char *intern(const char *s, size_t n);
inline char *intern(const std::string &s) { return intern(s.data(), s.size()); }

}  // namespace rtgen
