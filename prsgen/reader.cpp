// The grammar reader.
//
// The grammar is read line by line; the reader works on the current line
// through a cursor. Constructs that may run over several lines (comments,
// strings, text blocks, the union, actions) keep a copy of the line where
// they began, so that an error at the end of the file can still show it.
// Declarations and rules work on the symbol records of the symbol table; at
// the end the symbols are numbered and the rules flattened into the integer
// arrays of the grammar.
#include "prsgen/reader.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "prsgen/diag.h"
#include "prsgen/skeleton.h"
#include "prsgen/symtab.h"

namespace prsgen {

namespace {

// Plain ASCII ranges, so that the answer does not vary with the locale.
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_name_char(int c) { return is_letter(c) || is_digit(c) || c == '$' || c == '.' || c == '_'; }
bool is_octal(int c) { return c >= '0' && c <= '7'; }
// The value of a hexadecimal digit, or -1, which ends the digit loop of a "\x" escape.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where copied text goes: one file, or two (the union text with -d).
struct sink {
  out_file *first;
  out_file *second = nullptr;
  void put(char c) {
    first->put(c);
    if (second) second->put(c);
  }
  void put(const char *t) {
    first->put(t);
    if (second) second->put(t);
  }
};

// The kinds of directive after spelling is settled: scan_directive maps synonyms and punctuation
// forms to the same value, so "%term", "%token" and "%0" are all d_token. d_mark is "%%" and
// d_text is "%{".
enum directive {
  d_mark,
  d_text,
  d_token,
  d_left,
  d_right,
  d_nonassoc,
  d_type,
  d_start,
  d_union,
  d_ident
};

// Holds the cursor, the symbol table and the rules while they are still symbol pointers. The rule
// numbered nrules_ is the open one: begin_rule sets it up, symbols and actions are added to it,
// and finish_rule closes it and moves on. Only at the end do number_symbols and flatten_rules turn
// the pointers into integers in ctx_.gram.
class reader {
 public:
  explicit reader(context &ctx) : ctx_(ctx) {}
  void read_all();

 private:
  // Lines and scanning.
  bool read_src_line();
  line_place here(size_t pos) const { return {line_, static_cast<int>(pos), lineno_}; }
  line_place no_line() const { return {std::string(), 0, lineno_}; }
  // The cast keeps bytes above 127 positive, so that no input byte can look like the -1 that
  // next_nonblank returns at end of input.
  int cur() const { return static_cast<unsigned char>(line_[cptr_]); }
  int at(size_t pos) const { return static_cast<unsigned char>(line_[pos]); }
  int next_nonblank();
  void skip_block_comment();
  directive scan_directive();
  grammar_symbol *scan_symbol_name();
  grammar_symbol *scan_literal_token();
  const std::string *scan_type_tag();
  int scan_number(int limit_error_pos);
  std::string read_name();

  // Copying text into a saved file.
  void copy_quoted(sink out);
  void copy_comment(sink out);
  void copy_line_comment(sink out);

  // Declarations.
  void parse_decl_section();
  void save_prologue_text();
  void save_union_block();
  void emit_ident_line();
  void parse_token_decl(int assoc);
  void parse_type_decl();
  void parse_start_decl();

  // Rules.
  void parse_rule_section();
  void seek_first_rule();
  void begin_rule(grammar_symbol *lhs, int lineno);
  void finish_rule();
  void append_rhs_symbol();
  void split_mid_action();
  void translate_action();
  void translate_dollar(out_file &out, int nrhs);
  void parse_rule_marker();
  void add_item(grammar_symbol *s);

  // Arrays.
  void verify_symbols();
  void number_symbols();
  void flatten_rules();

  bool tark() const { return ctx_.set.target == target_kind::tark; }
  bool tags_in_use() const { return !ctx_.gram.tags.empty(); }
  // Writes the position in the grammar file, shifted by line_base, ahead of copied text. Only the
  // Tark target gets a live "#line"; the other one gets it behind "//".
  void directive_line(out_file &out, int lineno) {
    if (ctx_.set.no_lines) return;
    out.print(tark() ? "#line %d \"%s\"\n" : "//#line %d \"%s\"\n", ctx_.set.line_base + lineno,
              ctx_.set.input_name.c_str());
  }

  context &ctx_;
  symbol_table syms_;
  std::string line_;              // the current line, with its newline
  std::string raw_;               // the same line as read
  // Positions are indexes into line_, in ascending order; parse_rule_section uses them to find the
  // matching place in raw_.
  std::vector<size_t> inserted_;  // where ':' was put into line_ ("$$=")
  bool eof_ = false;
  size_t cptr_ = 0;
  int lineno_ = 0;

  // Null until "%start" names a symbol or, failing that, the first rule supplies its left-hand
  // side.
  grammar_symbol *goal_ = nullptr;
  // The current precedence level, raised by each associativity directive; 0 in a symbol means it
  // has none.
  int prec_ = 0;
  bool unionized_ = false;

  // The right-hand sides of all rules one after another, each closed by a null. The first four
  // places are kept free for the accept rule, which flatten_rules fills in as numbers.
  std::vector<grammar_symbol *> pitem_ = std::vector<grammar_symbol *>(4, nullptr);
  // Indexed by rule number; 0 to 2 are reserved, so the first rule of the grammar is 3.
  std::vector<grammar_symbol *> plhs_ = std::vector<grammar_symbol *>(3, nullptr);
  // An rprec_ of -1 means no "%prec" was given, and flatten_rules then takes the precedence of the
  // rule's last token.
  std::vector<int> rprec_ = std::vector<int>(3, 0), rassoc_ = std::vector<int>(3, 0);
  int nrules_ = 3;
  size_t rule_start_ = 4;  // the first item of the current rule
  // Set while the latest element of the open rule is an action. Whether it is the final action or
  // one in the middle is only known when the next element arrives.
  bool last_was_action_ = false;
  int gensym_ = 0;
};

// ---------------------------------------------------------------- lines

// Reads the next line; with the Tark target "$$=" is stored as "$$:=".
// Answers false at the end of input (and from then on).
bool reader::read_src_line() {
  if (eof_) return false;
  FILE *in = ctx_.files.input;
  int c = getc(in);
  if (c == EOF) {
    if (ferror(in)) fail_open(ctx_, ctx_.set.input_name);
    // The line is emptied as well, so code that still looks at the cursor finds no leftover text.
    eof_ = true;
    line_.clear();
    raw_.clear();
    cptr_ = 0;
    return false;
  }
  line_.clear();
  raw_.clear();
  inserted_.clear();
  bool rewrite = tark();
  while (c != EOF && c != '\n') {
    raw_ += static_cast<char>(c);
    size_t n = line_.size();
    // "$$=1;" becomes "$$:=1;" with position 2 recorded. A "$$:=" already in the grammar is left
    // alone, because the character before '=' is then ':'.
    if (rewrite && c == '=' && n >= 2 && line_[n - 1] == '$' && line_[n - 2] == '$') {
      inserted_.push_back(n);
      line_ += ':';
    }
    line_ += static_cast<char>(c);
    c = getc(in);
  }
  if (c == EOF && ferror(in)) fail_open(ctx_, ctx_.set.input_name);
  // The newline is added even when the last line of the file lacks one. Scanning loops use it as
  // their stop mark, and it makes looking one character past any other character valid.
  line_ += '\n';
  raw_ += '\n';
  lineno_++;
  cptr_ = 0;
  return true;
}

// The next significant character, the cursor left on it; -1 at end of input.
// Blanks, commas, semicolons, newlines and comments are skipped; a backslash
// is answered as '%'.
int reader::next_nonblank() {
  for (;;) {
    // At end of input line_ is empty and has no newline to stop on, so this test has to come
    // before the cursor is read.
    if (eof_) return -1;
    int c = cur();
    switch (c) {
      case '\n':
        if (!read_src_line()) return -1;
        continue;
      case ' ':
      case '\t':
      case '\r':
      case '\v':
      case '\f':
      case ',':
      case ';': cptr_++; continue;
      // The cursor stays on the backslash itself; scan_directive looks only at the character after
      // it, so both spellings work alike.
      case '\\': return '%';
      case '/':
        if (at(cptr_ + 1) == '*') {
          skip_block_comment();
          continue;
        }
        if (at(cptr_ + 1) == '/') {
          // Moves onto the newline and not past it, so that the next turn of the loop reads the
          // following line.
          cptr_ = line_.size() - 1;
          continue;
        }
        return c;
      default: return c;
    }
  }
}

void reader::skip_block_comment() {
  line_place start = here(cptr_);
  cptr_ += 2;
  for (;;) {
    if (cur() == '*' && at(cptr_ + 1) == '/') {
      cptr_ += 2;
      return;
    }
    if (cur() == '\n') {
      // Nothing here ends the loop after the error call, so the code counts on that call not
      // returning.
      if (!read_src_line()) err_open_comment(ctx_, start);
      continue;
    }
    cptr_++;
  }
}

// Stops at the first character that cannot be in a name, at the latest at the newline. The result
// is empty when the cursor is not on a name character, so callers check the first character
// themselves.
std::string reader::read_name() {
  std::string s;
  while (is_name_char(cur())) s += static_cast<char>(line_[cptr_++]);
  return s;
}

// What follows a '%' (or a backslash standing for it).
directive reader::scan_directive() {
  line_place pct = here(cptr_);
  int c = at(cptr_ + 1);
  if (is_letter(c)) {
    cptr_++;
    // The whole run of name characters is taken before comparing, so "%tokens" is not mistaken for
    // "%token", while "%token<tag>" stops at the '<'.
    std::string k = read_name();
    for (char &ch : k) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    static const struct {
      const char *word;
      directive kind;
    } words[] = {{"token", d_token}, {"term", d_token},        {"left", d_left},
                 {"right", d_right}, {"nonassoc", d_nonassoc}, {"binary", d_nonassoc},
                 {"type", d_type},   {"start", d_start},       {"union", d_union},
                 {"ident", d_ident}};
    for (const auto &w : words)
      if (k == w.word) return w.kind;
    err_syntax(ctx_, pct);
  }
  // Both characters of a punctuation form are consumed before the choice is made.
  // save_prologue_text relies on this when it steps back two places to find the opening mark.
  cptr_ += 2;
  switch (c) {
    case '%':
    case '\\': return d_mark;
    case '{': return d_text;
    case '0': return d_token;
    case '<': return d_left;
    case '>': return d_right;
    case '2': return d_nonassoc;
    default: err_syntax(ctx_, pct);
  }
}

// name: [letter . $ _] [letter digit $ . _]*
grammar_symbol *reader::scan_symbol_name() {
  std::string name = read_name();
  bool reserved = name == "." || name == "$accept" || name == "$end";
  // "$$" followed only by digits is the form split_mid_action generates, so "$$12" is refused
  // while "$$x" is accepted.
  if (name.size() > 2 && name[0] == '$' && name[1] == '$' &&
      std::all_of(name.begin() + 2, name.end(), is_digit))
    reserved = true;
  if (reserved) err_reserved_name(ctx_, lineno_, name);
  return syms_.find_symbol(name);
}

// A decimal number at the cursor; a value above 32767 is a syntax error at pos.
int reader::scan_number(int error_pos) {
  long n = 0;
  while (is_digit(cur())) {
    n = n * 10 + (cur() - '0');
    // Tested after every digit, so n cannot overflow however many digits follow: 32768 is refused
    // at its last digit.
    if (n > max_16bit) err_syntax(ctx_, here(static_cast<size_t>(error_pos)));
    cptr_++;
  }
  return static_cast<int>(n);
}

// literal: quote character... quote, with backslash escapes
grammar_symbol *reader::scan_literal_token() {
  line_place start = here(cptr_);
  int quote = cur();
  cptr_++;
  std::string bytes;
  for (;;) {
    int c = cur();
    cptr_++;
    // Only an unescaped quote gets here; an escaped one is consumed below together with its
    // backslash and becomes part of the literal.
    if (c == quote) break;
    if (c == '\n') err_open_string(ctx_, start);
    if (c != '\\') {
      bytes += static_cast<char>(c);
      continue;
    }
    size_t backslash = cptr_ - 1;
    c = cur();
    cptr_++;
    int value = c;
    switch (c) {
      case '\n':
        if (!read_src_line()) err_open_string(ctx_, start);
        // An escaped newline joins the two lines and adds no byte; read_src_line has already put
        // the cursor at the start of the new line.
        continue;
      case 'a': value = '\a'; break;
      case 'b': value = '\b'; break;
      case 'f': value = '\f'; break;
      case 'n': value = '\n'; break;
      case 'r': value = '\r'; break;
      case 't': value = '\t'; break;
      case 'v': value = '\v'; break;
      case 'x': {
        if (hex_value(cur()) < 0) err_bad_char(ctx_, here(backslash));
        value = 0;
        // Any number of digits is accepted, and the cap at 256 prevents overflow while still
        // failing the next test. "\x1234" runs through 1, 18, 256, 256 and is refused.
        for (int d; (d = hex_value(cur())) >= 0; cptr_++) value = std::min(value * 16 + d, 256);
        if (value > 255) err_bad_char(ctx_, here(backslash));
        break;
      }
      default:
        if (is_octal(c)) {
          value = c - '0';
          // At most three octal digits count: "\101" gives 1, 8, 65, which is 'A', while "\400"
          // gives 256 and is refused.
          for (int k = 0; k < 2 && is_octal(cur()); k++, cptr_++) value = value * 8 + (cur() - '0');
          if (value > 255) err_bad_char(ctx_, here(backslash));
        }
        break;
    }
    bytes += static_cast<char>(value);
  }
  // The lookup uses the normalized spelling, so 'A' and '\101' name the same symbol.
  grammar_symbol *bp = syms_.find_symbol(literal_name(bytes));
  bp->sym_class = class_token;
  // A one-byte literal takes its byte as token value unless it already has a value. Longer
  // literals stay at -1 until a number is given or number_symbols assigns one.
  if (bytes.size() == 1 && bp->value == -1) bp->value = static_cast<unsigned char>(bytes[0]);
  return bp;
}

// tag: '<' name '>', blanks and comments allowed inside
const std::string *reader::scan_type_tag() {
  line_place start = here(cptr_);
  cptr_++;
  int c = next_nonblank();
  if (c == -1) err_eof(ctx_, lineno_);
  if (!(is_letter(c) || c == '_' || c == '$')) err_bad_tag(ctx_, start);
  std::string name = read_name();
  c = next_nonblank();
  if (c == -1) err_eof(ctx_, lineno_);
  if (c != '>') err_bad_tag(ctx_, start);
  cptr_++;
  // Each tag name is stored once and the same pointer returned every time, which is why the rest
  // of the reader may compare tags as pointers.
  for (const auto &t : ctx_.gram.tags)
    if (*t == name) return t.get();
  // The string is allocated on its own, so pointers to it stay valid when the vector grows.
  ctx_.gram.tags.push_back(std::make_unique<std::string>(name));
  return ctx_.gram.tags.back().get();
}

// ---------------------------------------------------------------- copying

// A string or character constant, escapes included; the cursor is on the quote.
void reader::copy_quoted(sink out) {
  line_place start = here(cptr_);
  int quote = cur();
  out.put(static_cast<char>(quote));
  cptr_++;
  for (;;) {
    int c = cur();
    cptr_++;
    out.put(static_cast<char>(c));
    if (c == quote) return;
    if (c == '\n') err_open_string(ctx_, start);
    // The character after a backslash is copied without being examined, so an escaped quote does
    // not end the text. If it is a newline, the constant continues on the next line.
    if (c == '\\') {
      c = cur();
      cptr_++;
      out.put(static_cast<char>(c));
      if (c == '\n' && !read_src_line()) err_open_string(ctx_, start);
    }
  }
}

// A "/*" comment, copied whole across lines; the cursor is on the '/'.
void reader::copy_comment(sink out) {
  line_place start = here(cptr_);
  out.put("/*");
  cptr_ += 2;
  for (;;) {
    int c = cur();
    if (c == '*' && at(cptr_ + 1) == '/') {
      out.put("*/");
      cptr_ += 2;
      return;
    }
    out.put(static_cast<char>(c));
    cptr_++;
    // The newline is written before the next line replaces line_, so the copy keeps the line count
    // of the original.
    if (c == '\n' && !read_src_line()) err_open_comment(ctx_, start);
  }
}

// A "//" comment becomes "/* ... */" and a newline; the cursor is left on the
// line's newline.
void reader::copy_line_comment(sink out) {
  out.put("/*");
  cptr_ += 2;
  while (cur() != '\n') {
    if (cur() == '*' && at(cptr_ + 1) == '/') {
      out.put("* /");
      cptr_ += 2;
      continue;
    }
    out.put(line_[cptr_++]);
  }
  out.put("*/");
}

// ---------------------------------------------------------------- declarations

// declarations: ( '%' directive ... )* "%%"
void reader::parse_decl_section() {
  for (;;) {
    int c = next_nonblank();
    if (c == -1) err_eof(ctx_, lineno_);
    if (c != '%') err_syntax(ctx_, here(cptr_));
    // Each handler leaves the cursor on the first character that is not its own, where the next
    // turn resumes. The symbol lists have no terminator: they end at the first character that
    // cannot start a symbol, usually the next '%'.
    switch (scan_directive()) {
      case d_mark: return;
      case d_text: save_prologue_text(); break;
      case d_token: parse_token_decl(assoc_none); break;
      case d_left: parse_token_decl(assoc_left); break;
      case d_right: parse_token_decl(assoc_right); break;
      case d_nonassoc: parse_token_decl(assoc_nonassoc); break;
      case d_type: parse_type_decl(); break;
      case d_start: parse_start_decl(); break;
      case d_union: save_union_block(); break;
      case d_ident: emit_ident_line(); break;
    }
  }
}

// "%{" text "%}": copied into the text file with strings and comments kept.
void reader::save_prologue_text() {
  line_place start = here(cptr_ - 2);
  out_file &out = ctx_.files.text;
  // When nothing follows "%{" on its line, that line is dropped first, so the line directive names
  // the line where the text really begins.
  if (cur() == '\n' && !read_src_line()) err_open_text(ctx_, start);
  directive_line(out, lineno_);
  // Tells whether the current output line is still empty, so that the closing mark adds a newline
  // only when text stands before it.
  bool line_empty = true;
  for (;;) {
    int c = cur();
    switch (c) {
      case '\n':
        out.put('\n');
        line_empty = true;
        if (!read_src_line()) err_open_text(ctx_, start);
        continue;
      case '\'':
      case '"':
        copy_quoted({&out});
        line_empty = false;
        continue;
      case '/':
        if (at(cptr_ + 1) == '*') {
          copy_comment({&out});
          line_empty = false;
          continue;
        }
        if (at(cptr_ + 1) == '/') {
          copy_line_comment({&out});
          line_empty = false;
          continue;
        }
        break;
      case '%':
      case '\\':
        if (at(cptr_ + 1) == '}') {
          if (!line_empty) out.put('\n');
          cptr_ += 2;
          return;
        }
        break;
    }
    out.put(static_cast<char>(c));
    line_empty = false;
    cptr_++;
  }
}

// "%union" { ... }: "typedef union" and the braced text into the text file
// (and the union file when -d asks for one), " YYSTYPE;" after it.
void reader::save_union_block() {
  // scan_directive has just consumed the six characters of "%union", so this is the place of its
  // '%'.
  line_place start = here(cptr_ - 6);
  if (unionized_) err_union_twice(ctx_, start);
  unionized_ = true;
  out_file &text = ctx_.files.text;
  // With no union file open the second target is null and the text goes to one file only.
  sink both{&text, ctx_.files.union_text.is_open() ? &ctx_.files.union_text : nullptr};
  directive_line(text, lineno_);
  both.put("typedef union");
  int depth = 0;
  for (;;) {
    int c = cur();
    switch (c) {
      case '\n':
        both.put('\n');
        if (!read_src_line()) err_open_union(ctx_, start);
        continue;
      case '\'':
      case '"': copy_quoted(both); continue;
      case '/':
        if (at(cptr_ + 1) == '*') {
          copy_comment(both);
          continue;
        }
        if (at(cptr_ + 1) == '/') {
          copy_line_comment(both);
          continue;
        }
        break;
      case '{': depth++; break;
      case '}':
        // Only the brace that brings depth back to 0 ends the block. Text before the first '{',
        // such as a union name, is copied along with the rest.
        if (--depth == 0) {
          both.put('}');
          // The type name goes to the text file alone; the union file ends at the closing brace.
          text.put(" YYSTYPE;\n");
          cptr_++;
          return;
        }
        break;
    }
    both.put(static_cast<char>(c));
    cptr_++;
  }
}

// "%ident" "text": a "#ident" line in the parser output file.
void reader::emit_ident_line() {
  int c = next_nonblank();
  if (c == -1) err_eof(ctx_, lineno_);
  if (c != '"') err_syntax(ctx_, here(cptr_));
  out_file &out = ctx_.files.output;
  // javac refuses '#': a Java parser gets the line as a comment.
  out.put(tark() ? "#ident \"" : "//#ident \"");
  cptr_++;
  for (;;) {
    c = cur();
    // A string left open at the end of the line is closed here and not reported as an error. The
    // cursor stays on the newline.
    if (c == '\n') {
      out.put("\"\n");
      return;
    }
    out.put(static_cast<char>(c));
    cptr_++;
    if (c == '"') {
      out.put('\n');
      return;
    }
  }
}

// token_decl: directive [tag] ( symbol [number] )*
void reader::parse_token_decl(int assoc) {
  // Every associativity directive opens a new level shared by all its symbols, and later
  // directives bind tighter. "%token" passes assoc_none and leaves the level alone.
  if (assoc != assoc_none) prec_++;
  int c = next_nonblank();
  if (c == -1) err_eof(ctx_, lineno_);
  const std::string *tag = nullptr;
  if (c == '<') {
    tag = scan_type_tag();
    c = next_nonblank();
  }
  for (;;) {
    if (c == -1) err_eof(ctx_, lineno_);
    grammar_symbol *bp;
    if (is_letter(c) || c == '_' || c == '.' || c == '$')
      bp = scan_symbol_name();
    else if (c == '\'' || c == '"')
      bp = scan_literal_token();
    else
      return;
    if (bp == goal_) err_start_as_token(ctx_, lineno_, bp->name);
    bp->sym_class = class_token;
    if (tag) {
      // A second, different tag only draws a warning; the latest one is stored. Precedence and
      // token values below work the same way.
      if (bp->tag && tag != bp->tag) warn_type_again(ctx_, lineno_, bp->name);
      bp->tag = tag;
    }
    if (assoc != assoc_none) {
      if (bp->prec && prec_ != bp->prec) warn_prec_again(ctx_, lineno_, bp->name);
      bp->assoc = assoc;
      bp->prec = prec_;
    }
    c = next_nonblank();
    if (c == -1) err_eof(ctx_, lineno_);
    if (is_digit(c)) {
      int value = scan_number(static_cast<int>(cptr_));
      // A one-character literal already has its byte as value, so giving 'a' any number but 97 in
      // ASCII draws the warning.
      if (bp->value != -1 && value != bp->value) warn_value_again(ctx_, lineno_, bp->name);
      bp->value = value;
      c = next_nonblank();
    }
  }
}

// type_decl: "%type" tag symbol*
void reader::parse_type_decl() {
  int c = next_nonblank();
  if (c == -1) err_eof(ctx_, lineno_);
  if (c != '<') err_syntax(ctx_, here(cptr_));
  const std::string *tag = scan_type_tag();
  for (;;) {
    c = next_nonblank();
    grammar_symbol *bp;
    if (c == -1) err_eof(ctx_, lineno_);
    if (is_letter(c) || c == '_' || c == '.' || c == '$')
      bp = scan_symbol_name();
    else if (c == '\'' || c == '"')
      bp = scan_literal_token();
    else
      return;
    if (bp->tag && tag != bp->tag) warn_type_again(ctx_, lineno_, bp->name);
    // Only the tag is set, so the directive serves tokens and nonterminals alike. A name's class
    // is left to its token declaration or its rule.
    bp->tag = tag;
  }
}

// start_decl: "%start" name
void reader::parse_start_decl() {
  int c = next_nonblank();
  if (c == -1) err_eof(ctx_, lineno_);
  if (!(is_letter(c) || c == '_' || c == '.' || c == '$')) err_syntax(ctx_, here(cptr_));
  grammar_symbol *bp = scan_symbol_name();
  if (bp->sym_class == class_token) err_start_is_token(ctx_, lineno_, bp->name);
  // A repeated "%start" with the same name is silent; with another name it warns and the later one
  // counts.
  if (goal_ && goal_ != bp) warn_start_again(ctx_, lineno_);
  goal_ = bp;
}

// ---------------------------------------------------------------- rules

void reader::add_item(grammar_symbol *s) {
  if (pitem_.size() >= static_cast<size_t>(max_16bit)) fail_fatal(ctx_, "too many items");
  pitem_.push_back(s);
}

// Before the first rule: "%{" text and "%start" are still read.
// first_rule: name ':'
void reader::seek_first_rule() {
  int c;
  for (;;) {
    c = next_nonblank();
    if (c != '%') break;
    line_place pct = here(cptr_);
    switch (scan_directive()) {
      case d_text: save_prologue_text(); continue;
      case d_start: parse_start_decl(); continue;
      // A second "%%" before any rule means that the rule section is empty.
      case d_mark: err_no_rules(ctx_, lineno_);
      default: err_syntax(ctx_, pct);
    }
  }
  // At end of input there is no line left to show, so the error gets an empty one with just the
  // line number.
  if (c == -1) err_syntax(ctx_, no_line());
  if (!(is_letter(c) || c == '_' || c == '.')) err_syntax(ctx_, here(cptr_));
  // The number is taken before looking for ':', which may stand on a later line.
  int l = lineno_;
  grammar_symbol *bp = scan_symbol_name();
  // Without "%start" the left-hand side of the first rule becomes the start symbol, provided it
  // was not declared as a token.
  if (goal_ == nullptr) {
    if (bp->sym_class == class_token) err_start_is_token(ctx_, lineno_, bp->name);
    goal_ = bp;
  }
  c = next_nonblank();
  if (c == -1) err_eof(ctx_, lineno_);
  if (c != ':') err_syntax(ctx_, here(cptr_));
  cptr_++;
  begin_rule(bp, l);
}

// Opens rule nrules_ without advancing the counter. Its items begin at the current end of pitem_,
// and precedence starts at -1, "not given".
void reader::begin_rule(grammar_symbol *lhs, int lineno) {
  if (lhs->sym_class == class_token) err_token_lhs(ctx_, lineno);
  lhs->sym_class = class_nonterminal;
  plhs_.resize(nrules_ + 1);
  rprec_.resize(nrules_ + 1);
  rassoc_.resize(nrules_ + 1);
  plhs_[nrules_] = lhs;
  rprec_[nrules_] = -1;
  rassoc_[nrules_] = 0;
  rule_start_ = pitem_.size();
  last_was_action_ = false;
}

void reader::finish_rule() {
  grammar_symbol *lhs = plhs_[nrules_];
  // A rule without a final action passes on the value of its first symbol. If the left-hand side
  // has a tag, an empty rule or a first symbol with another tag does not fit, hence the warning.
  if (!last_was_action_ && lhs->tag) {
    if (pitem_.size() == rule_start_ || pitem_[rule_start_]->tag != lhs->tag)
      warn_default_action(ctx_, lineno_);
  }
  last_was_action_ = false;
  add_item(nullptr);
  // From here on nrules_ names the next rule, which stays without a left-hand side until
  // begin_rule runs.
  if (++nrules_ > max_16bit) fail_fatal(ctx_, "too many rules");
}

// rules: ( symbol | action | '|' | "%prec" symbol )* [ "%%" epilogue ]
void reader::parse_rule_section() {
  seek_first_rule();
  for (;;) {
    int c = next_nonblank();
    if (c == -1) break;
    if (is_letter(c) || c == '_' || c == '.' || c == '$' || c == '\'' || c == '"') {
      append_rhs_symbol();
    } else if (c == '{' || c == '=') {
      translate_action();
    } else if (c == '|') {
      cptr_++;
      // Fetched first, because finish_rule advances nrules_ and this entry would no longer be the
      // current one.
      grammar_symbol *lhs = plhs_[nrules_];
      finish_rule();
      begin_rule(lhs, lineno_);
    } else if (c == '%') {
      int n = at(cptr_ + 1);
      if (n == '%' || n == '\\') {
        cptr_ += 2;
        size_t raw_pos = cptr_;
        // The cursor counts positions in line_, but the epilogue is cut from raw_, so each ':'
        // inserted before the cursor is subtracted. In "{$$=1;} %%" the cursor ends at 11 in
        // line_, which is 10 in raw_.
        for (size_t p : inserted_)
          if (p < cptr_) raw_pos--;
        ctx_.epilogue.present = true;
        // Taken from the unchanged line, so a "$$=" in the epilogue stays as written. Only the
        // rest of this line is stored; the lines after it are still unread in the input.
        ctx_.epilogue.rest = raw_.substr(raw_pos);
        ctx_.epilogue.lineno = lineno_;
        break;
      }
      bool prec = n == '=';
      if (!prec) {
        std::string k;
        // Setting bit 0x20 turns capital letters into small ones, so "%PREC" matches too. The test
        // after the loop requires the word to end there, which refuses "%precedence".
        for (size_t i = cptr_ + 1; k.size() < 4 && is_letter(at(i)); i++)
          k += static_cast<char>(at(i) | 0x20);
        prec = k == "prec" && !is_name_char(at(cptr_ + 5));
      }
      if (!prec) err_syntax(ctx_, here(cptr_));
      parse_rule_marker();
    } else {
      err_syntax(ctx_, here(cptr_));
    }
  }
  // The last rule has no ':' or '|' after it to close it, so it is closed here.
  finish_rule();
}

// A symbol of the right-hand side, or the left-hand side of the next rule
// when a ':' follows it.
void reader::append_rhs_symbol() {
  int l = lineno_;
  grammar_symbol *bp = (cur() == '\'' || cur() == '"') ? scan_literal_token() : scan_symbol_name();
  // This look-ahead is what separates rules: semicolons are skipped as blanks, so only a ':' after
  // the name shows that a new rule begins. It may move to a later line, which is why the line
  // number was saved first.
  int c = next_nonblank();
  if (c == ':') {
    cptr_++;
    finish_rule();
    begin_rule(bp, l);
    return;
  }
  // A symbol after an action proves that the action was not the final one.
  if (last_was_action_) split_mid_action();
  last_was_action_ = false;
  add_item(bp);
}

// The action just read stands in the middle of the rule: it becomes the
// action of a new empty rule of a generated nonterminal "$$N", inserted
// before the current rule, which moves to the next rule number.
void reader::split_mid_action() {
  grammar_symbol *lhs = plhs_[nrules_];
  grammar_symbol *bp = syms_.append_unhashed("$$" + std::to_string(++gensym_));
  // The generated symbol takes the tag of the enclosing rule's left-hand side, the same tag
  // translate_dollar used for "$$" in that action.
  bp->tag = lhs->tag;
  bp->sym_class = class_nonterminal;
  plhs_.resize(nrules_ + 2);
  rprec_.resize(nrules_ + 2);
  rassoc_.resize(nrules_ + 2);
  // The open rule moves up one number with its precedence. The action was already written under
  // the old number, which now belongs to the new empty rule, so the written text needs no change.
  plhs_[nrules_ + 1] = lhs;
  rprec_[nrules_ + 1] = rprec_[nrules_];
  rassoc_[nrules_ + 1] = rassoc_[nrules_];
  plhs_[nrules_] = bp;
  // 0 and not -1: the empty rule has no precedence, and there is nothing to inherit from its
  // right-hand side.
  rprec_[nrules_] = 0;
  rassoc_[nrules_] = 0;
  if (pitem_.size() >= static_cast<size_t>(max_16bit)) fail_fatal(ctx_, "too many items");
  // The null inserted before the open rule's items is the whole body of the empty rule. For "A: B
  // {x} C" as rule 5 with B at item 10, the null goes to 10, B moves to 11 and "$$1" follows at
  // 12; rule 5 is now "$$1" and rule 6 is A.
  pitem_.insert(pitem_.begin() + static_cast<long>(rule_start_), nullptr);
  rule_start_++;
  if (++nrules_ > max_16bit) fail_fatal(ctx_, "too many rules");
  add_item(bp);
}

// action: '{' text '}' | '=' text ';' -- written to the action file as the
// target's action procedure, value references translated.
void reader::translate_action() {
  // Two actions in a row: the earlier one becomes a middle action. This must come before nrhs is
  // computed, so that its generated symbol is counted; in "A: B {x} {y}" the second action has
  // nrhs 2.
  if (last_was_action_) split_mid_action();
  last_was_action_ = true;
  int nrhs = static_cast<int>(pitem_.size() - rule_start_);
  line_place start = here(cptr_);
  out_file &out = ctx_.files.action;
  if (tark())
    out.print("procedure action_%d()\n", nrules_ - 2);
  else
    out.print("case %d:\n", nrules_ - 2);
  directive_line(out, lineno_);
  if (cur() == '=') cptr_++;
  int depth = 0;
  // In a Tark procedure the outer braces are not written, since "procedure" and "end" take their
  // place. depth starts at 1 to account for the brace skipped here.
  if (tark() && cur() == '{') {
    cptr_++;
    depth = 1;
  }
  for (;;) {
    int c = cur();
    if (c == '\n') {
      out.put('\n');
      if (!read_src_line()) err_open_action(ctx_, start);
      continue;
    }
    // Names are copied whole, so that a '$' inside one, as in "a$1", is not translated as a value
    // reference.
    if (is_letter(c) || c == '_') {
      while (is_letter(cur()) || is_digit(cur()) || cur() == '_' || cur() == '$')
        out.put(line_[cptr_++]);
      continue;
    }
    switch (c) {
      case '\'':
      case '"': copy_quoted({&out}); continue;
      case '$': translate_dollar(out, nrhs); continue;
      case '/':
        if (at(cptr_ + 1) == '*') {
          copy_comment({&out});
          continue;
        }
        if (at(cptr_ + 1) == '/') {
          copy_line_comment({&out});
          continue;
        }
        break;
      case '{': depth++; break;
      case '}':
        cptr_++;
        // Inner braces are copied. The outer one ends the action: Tark gets "end" in its place,
        // the other target gets the brace followed by "break".
        if (--depth == 0) {
          if (tark())
            out.put("\nend\n\n");
          else
            out.put("}\nbreak;\n");
          return;
        }
        out.put('}');
        continue;
      case ';':
        // Outside all braces a semicolon ends the action, which is how the "=" form finishes;
        // inside braces it is ordinary text.
        if (depth == 0) {
          cptr_++;
          out.put(';');
          out.put(tark() ? "\nend\n\n" : "\nbreak;\n");
          return;
        }
        break;
    }
    out.put(static_cast<char>(c));
    cptr_++;
  }
}

// A value reference in an action ($$, $N, $-N, $<tag>...); nrhs is the
// number of right-hand symbols before the action.
void reader::translate_dollar(out_file &out, int nrhs) {
  size_t dollar = cptr_;
  int d = at(cptr_ + 1);
  bool java = !tark();
  auto number = [&](void) { return scan_number(static_cast<int>(dollar)); };
  if (d == '<') {
    cptr_++;
    const std::string *tag = scan_type_tag();
    int c = cur();
    if (c == '$') {
      cptr_++;
      out.print("yyval.%s", tag->c_str());
      return;
    }
    // A minus sign counts only when a digit follows it directly.
    bool neg = c == '-' && is_digit(at(cptr_ + 1));
    if (!is_digit(c) && !neg) err_bad_dollar(ctx_, here(dollar));
    if (neg) cptr_++;
    int n = number();
    if (neg) n = -n;
    // An explicit tag supplies the type, so no symbol has to be looked up and a number that is too
    // large only draws a warning.
    if (n > nrhs) warn_dollar_range(ctx_, lineno_, n);
    if (java)
      out.print("val_peek(%d).%s", nrhs - n, tag->c_str());
    else
      out.print("valstk[%d]", nrhs - n + 1);
    return;
  }
  if (d == '$') {
    cptr_ += 2;
    if (tags_in_use()) {
      // An action in the middle is still part of the open rule at this point, so "$$" takes its
      // type from the enclosing left-hand side.
      const std::string *tag = plhs_[nrules_]->tag;
      if (tag == nullptr) err_untyped_result(ctx_, lineno_);
      out.print("yyval.%s", tag->c_str());
    } else {
      out.put("yyval");
    }
    return;
  }
  if (is_digit(d)) {
    cptr_++;
    int n = number();
    if (tags_in_use()) {
      // Once tags are in use the type must come from the symbol itself, so the number has to lie
      // in 1 .. nrhs; this also keeps the index into pitem_ inside the current rule. Without tags
      // a number that is too large is only warned about.
      if (n < 1 || n > nrhs) err_untyped_value(ctx_, lineno_, n);
      grammar_symbol *s = pitem_[rule_start_ + static_cast<size_t>(n) - 1];
      if (s->tag == nullptr) err_untyped_named(ctx_, lineno_, n, s->name);
      if (java)
        out.print("val_peek(%d).%s", nrhs - n, s->tag->c_str());
      else
        out.print("valstk[%d]", nrhs - n + 1);
    } else {
      if (n > nrhs) warn_dollar_range(ctx_, lineno_, n);
      if (java)
        out.print("val_peek(%d)", nrhs - n);
      else
        out.print("valstk[%d]", nrhs - n + 1);
    }
    return;
  }
  if (d == '-') {
    cptr_ += 2;
    // $-N reaches below the rule's own symbols: with nrhs 2, $-1 becomes val_peek(3). No symbol of
    // this rule can supply a type there, so it is refused when tags are in use.
    int n = is_digit(cur()) ? number() : 0;
    if (tags_in_use()) err_untyped_value(ctx_, lineno_, -n);
    if (java)
      out.print("val_peek(%d)", nrhs + n);
    else
      out.print("valstk[%d]", nrhs + n + 1);
    return;
  }
  // Any other '$': copied with the name characters after it.
  out.put('$');
  cptr_++;
  while (is_letter(cur()) || is_digit(cur()) || cur() == '_' || cur() == '$')
    out.put(line_[cptr_++]);
}

// "%prec" symbol, or "%=" symbol: the rule takes the symbol's precedence.
void reader::parse_rule_marker() {
  // Passes "%=" (two characters) or "%prec" (five); the caller has already checked which one it
  // is.
  cptr_ += at(cptr_ + 1) == '=' ? 2 : 5;
  int c = next_nonblank();
  grammar_symbol *bp;
  if (c == '\'' || c == '"')
    bp = scan_literal_token();
  else if (is_letter(c) || c == '_' || c == '.' || c == '$')
    bp = scan_symbol_name();
  else if (c == -1)
    err_syntax(ctx_, no_line());
  else
    err_syntax(ctx_, here(cptr_));
  if (rprec_[nrules_] != -1 && bp->prec != rprec_[nrules_]) warn_prec_clash(ctx_, lineno_);
  // A symbol without precedence stores 0, which still replaces the -1, so the rule then has no
  // precedence instead of inheriting one from its last token.
  rprec_[nrules_] = bp->prec;
  rassoc_[nrules_] = bp->assoc;
}

// ---------------------------------------------------------------- arrays

void reader::verify_symbols() {
  if (goal_->sym_class == class_unknown) err_start_undefined(ctx_, goal_->name);
  for (grammar_symbol *s = syms_.first(); s; s = s->next) {
    if (s->sym_class == class_unknown) {
      warn_undefined(ctx_, s->name);
      s->sym_class = class_token;
    }
  }
}

// Numbers the symbols as "$end" 0, then the tokens, then "$accept" at ntokens, the start symbol
// right after it, and the other nonterminals last. With three tokens and two nonterminals, nsyms
// is 7 and ntokens 4: tokens get 1 to 3, "$accept" 4, the start symbol 5 and the other nonterminal
// 6.
void reader::number_symbols() {
  grammar &g = ctx_.gram;
  int count = 0, tokens = 0;
  for (grammar_symbol *s = syms_.first(); s; s = s->next) {
    count++;
    if (s->sym_class == class_token) tokens++;
  }
  if (2 + count > max_16bit) fail_fatal(ctx_, "too many symbols");
  // The two extra symbols are "$end" and "$accept", which have no record in the list.
  g.nsyms = 2 + count;
  g.ntokens = 1 + tokens;
  g.nvars = g.nsyms - g.ntokens;
  g.start_symbol = g.ntokens + 1;
  std::vector<grammar_symbol *> v(static_cast<size_t>(g.nsyms), nullptr);
  int i = 1, j = g.start_symbol + 1;
  for (grammar_symbol *s = syms_.first(); s; s = s->next) {
    if (s->sym_class == class_token)
      s->index = i++;
    else if (s == goal_)
      s->index = g.start_symbol;
    else
      s->index = j++;
    v[static_cast<size_t>(s->index)] = s;
  }
  assert(i == g.ntokens && j == g.nsyms);

  // Token values: "error" 256, then 257 onward for tokens without one,
  // passing over the values given explicitly.
  if (v[1]->value == -1) v[1]->value = 256;
  std::vector<int> given;
  for (int t = 2; t < g.ntokens; t++)
    if (v[t]->value > 256) given.push_back(v[t]->value);
  std::sort(given.begin(), given.end());
  size_t k = 0;
  int n = 257;
  for (int t = 2; t < g.ntokens; t++) {
    if (v[t]->value != -1) continue;
    // With 257, 257 and 259 given, the automatic values are 258 and then 260. The inner loop
    // passes over duplicates, so that k does not get stuck on a value already left behind.
    while (k < given.size() && n == given[k]) {
      while (k < given.size() && given[k] == n) k++;
      n++;
    }
    if (n > max_16bit) fail_fatal(ctx_, "too many symbols");
    v[t]->value = n++;
  }

  size_t ns = static_cast<size_t>(g.nsyms);
  g.symbol_name.assign(ns, std::string());
  g.symbol_value.assign(ns, 0);
  g.symbol_prec.assign(ns, 0);
  g.symbol_assoc.assign(ns, 0);
  g.symbol_tag.assign(ns, nullptr);
  g.symbol_name[0] = "$end";
  g.symbol_name[static_cast<size_t>(g.ntokens)] = "$accept";
  g.symbol_value[static_cast<size_t>(g.ntokens)] = -1;
  // Nonterminals get values of their own for the goto tables: -1 for "$accept", 0 for the start
  // symbol, then 1 onward.
  int value = 1;
  for (int s = 1; s < g.nsyms; s++) {
    // "$accept" has no record, so its place in v is null and must be skipped.
    if (s == g.ntokens) continue;
    grammar_symbol *bp = v[static_cast<size_t>(s)];
    size_t u = static_cast<size_t>(s);
    g.symbol_name[u] = bp->name;
    g.symbol_prec[u] = bp->prec;
    g.symbol_assoc[u] = bp->assoc;
    g.symbol_tag[u] = bp->tag;
    if (s < g.ntokens)
      g.symbol_value[u] = bp->value;
    else if (s == g.start_symbol)
      g.symbol_value[u] = 0;
    else
      g.symbol_value[u] = value++;
  }
}

// Writes each rule as its symbol numbers followed by the negated rule number, so a reader of ritem
// can tell both that a rule ends and which one. A first rule with two symbols has rrhs[3] = 4 and
// ritem[6] = -3, and the next rule starts at 7.
void reader::flatten_rules() {
  grammar &g = ctx_.gram;
  g.nitems = static_cast<int>(pitem_.size());
  g.nrules = nrules_;
  g.ritem.assign(pitem_.size(), 0);
  size_t nr = static_cast<size_t>(nrules_);
  g.rlhs.assign(nr, 0);
  g.rrhs.assign(nr + 1, 0);
  g.rprec.assign(nr, 0);
  g.rassoc.assign(nr, 0);
  // The four reserved places: a leading -1, then rule 2, which is "$accept" deriving the start
  // symbol and "$end" (0), closed by -2.
  g.ritem[0] = -1;
  g.ritem[1] = goal_->index;
  g.ritem[2] = 0;
  g.ritem[3] = -2;
  g.rlhs[2] = g.ntokens;
  g.rrhs[2] = 1;
  size_t j = 4;
  for (int i = 3; i < nrules_; i++) {
    size_t u = static_cast<size_t>(i);
    g.rlhs[u] = plhs_[u]->index;
    g.rrhs[u] = static_cast<int>(j);
    int prec = 0, assoc = 0;
    for (; pitem_[j]; j++) {
      g.ritem[j] = pitem_[j]->index;
      // Each token overwrites the one before, so the last token of the rule decides, even when it
      // has no precedence.
      if (pitem_[j]->sym_class == class_token) {
        prec = pitem_[j]->prec;
        assoc = pitem_[j]->assoc;
      }
    }
    g.ritem[j++] = -i;
    if (rprec_[u] == -1) {
      g.rprec[u] = prec;
      g.rassoc[u] = assoc;
    } else {
      g.rprec[u] = rprec_[u];
      g.rassoc[u] = rassoc_[u];
    }
  }
  // One entry past the last rule, so that rrhs[r + 1] marks the end of every rule's items.
  g.rrhs[nr] = static_cast<int>(j);
}

void reader::read_all() {
  // The scanners expect a current line, so the first one is loaded before any of them runs.
  read_src_line();
  parse_decl_section();
  parse_rule_section();
  // Reading is over and no name is looked up any more; the steps below only walk the linked list
  // of symbols.
  syms_.release_buckets();
  verify_symbols();
  number_symbols();
  // Needs the indexes that number_symbols has just assigned.
  flatten_rules();
}

}  // namespace

// Gives every literal one spelling, whatever escapes the grammar used: single quotes around one
// byte, double quotes around any other length, including none.
std::string literal_name(const std::string &bytes) {
  char q = bytes.size() == 1 ? '\'' : '"';
  std::string name(1, q);
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    // Only the quote in use is escaped, so a lone double quote stays plain between single quotes.
    if (b == '\\' || b == static_cast<unsigned char>(q)) {
      name += '\\';
      name += ch;
    } else if (b >= 0x20 && b < 0x7f) {
      name += ch;
    } else {
      // Pairs of a control character and its escape letter, hence the step of two. A zero byte
      // matches no pair and is written as "\000".
      static const char controls[] = "\aa\bb\ff\nn\rr\tt\vv";
      const char *e = nullptr;
      for (const char *p = controls; *p; p += 2)
        if (static_cast<unsigned char>(*p) == b) e = p + 1;
      if (e) {
        name += '\\';
        name += *e;
      } else {
        char oct[5];
        // Three digits in every case, so that a digit following in the literal cannot be read as
        // part of the escape.
        snprintf(oct, sizeof oct, "\\%03o", b);
        name += oct;
      }
    }
  }
  name += q;
  return name;
}

void list_grammar(context &ctx) {
  const grammar &g = ctx.gram;
  out_file &out = ctx.files.report;
  int prev_lhs = -1;
  // Starts at the accept rule, which is printed as number 0.
  for (int i = 2; i < g.nrules; i++) {
    const std::string &lhs = g.symbol_name[static_cast<size_t>(g.rlhs[i])];
    if (g.rlhs[i] != prev_lhs) {
      if (i > 2) out.put('\n');
      out.print("%4d  %s :", i - 2, lhs.c_str());
    } else {
      // The padding is as wide as the left-hand name plus one, which puts '|' right under the ':'
      // of the rule above.
      out.print("%4d  %*s|", i - 2, static_cast<int>(lhs.size()) + 1, "");
    }
    prev_lhs = g.rlhs[i];
    for (int k = g.rrhs[i]; g.ritem[k] >= 0; k++)
      out.print(" %s", g.symbol_name[static_cast<size_t>(g.ritem[k])].c_str());
    out.put('\n');
  }
}

void load_grammar(context &ctx) {
  write_banner(ctx);
  // The reader and its symbol table last only for this call. The names are copied into ctx.gram,
  // which also owns the tag strings, so what stays there does not point into the reader.
  reader r(ctx);
  r.read_all();
  if (ctx.set.verbose) list_grammar(ctx);
}

}  // namespace prsgen
