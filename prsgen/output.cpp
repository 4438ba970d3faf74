// The parser writer and the table packing.
//
// Packing: every state has a row of shifts (token value -> state) and a row of
// reductions (token value -> rule, leaving out the state's default
// reduction); every nonterminal a row of gotos (state -> state, leaving out
// its most common target, which yydgoto holds). The rows are placed, widest
// first, at base offsets in one array yytable, with yycheck holding each
// entry's own index, so that a lookup base + index finds an entry only when
// yycheck there equals the index. No two rows share a base, except state rows
// with the same entries; base 0 means an empty row.
#include "prsgen/output.h"

#include <algorithm>
#include <cassert>

#include "prsgen/diag.h"
#include "prsgen/skeleton.h"

namespace prsgen {

namespace {

constexpr int table_limit = 32500;     // locations of yytable and yycheck
constexpr int tark_list_limit = 5000;  // values in one list literal

struct vec {
  std::vector<int> from, to;
  int width = 0;  // largest from - smallest from + 1
  int tally() const { return static_cast<int>(from.size()); }
  void measure() {
    if (from.empty()) return;
    auto [lo, hi] = std::minmax_element(from.begin(), from.end());
    width = *hi - *lo + 1;
  }
};

bool tark(const context &ctx) { return ctx.set.target == target_kind::tark; }

const std::string &prefix(const context &ctx) {
  static const std::string yy = "yy";
  return ctx.set.symbol_prefix.empty() ? yy : ctx.set.symbol_prefix;
}

// The most common target among the gotos on nonterminal index v (sym - ntokens),
// the lowest state on a tie; count is all zeros on entry and on return.
int most_common_target(const context &ctx, int v, std::vector<int> &count) {
  const lookaheads &la = ctx.la;
  int lo = la.goto_first[static_cast<size_t>(v)], hi = la.goto_first[static_cast<size_t>(v) + 1];
  int best = 0, max = 0;
  for (int i = lo; i < hi; i++) {
    int t = la.to_state[static_cast<size_t>(i)];
    int n = ++count[static_cast<size_t>(t)];
    if (n > max || (n == max && t < best)) {
      max = n;
      best = t;
    }
  }
  for (int i = lo; i < hi; i++) count[static_cast<size_t>(la.to_state[static_cast<size_t>(i)])] = 0;
  return best;
}

class packer {
 public:
  explicit packer(context &ctx) : ctx_(ctx) {}
  packed_tables run();

 private:
  int find_equal_vector(int pos) const;
  int place_vector(int pos);
  void reserve(int loc) {
    if (loc >= table_limit) fail_fatal(ctx_, "maximum table size exceeded");
    while (static_cast<int>(check_.size()) <= loc) {
      table_.resize(table_.size() + 200, 0);
      check_.resize(check_.size() + 200, -1);
    }
  }

  context &ctx_;
  int nstates_ = 0;
  std::vector<vec> vecs_;
  std::vector<int> order_, pos_base_, base_;
  std::vector<int> table_ = std::vector<int>(1000, 0), check_ = std::vector<int>(1000, -1);
  std::vector<uint8_t> base_used_ = std::vector<uint8_t>(2 * 32768 + table_limit, 0);
  int lowzero_ = 0, high_ = 0;
};

int packer::find_equal_vector(int pos) const {
  int v = order_[static_cast<size_t>(pos)];
  if (v >= 2 * nstates_) return -1;
  const vec &a = vecs_[static_cast<size_t>(v)];
  for (int p = pos - 1; p >= 0; p--) {
    int w = order_[static_cast<size_t>(p)];
    const vec &b = vecs_[static_cast<size_t>(w)];
    if (b.width != a.width || b.tally() != a.tally()) return -1;
    if (w < 2 * nstates_ && b.from == a.from && b.to == a.to) return w;
  }
  return -1;
}

int packer::place_vector(int pos) {
  const vec &v = vecs_[static_cast<size_t>(order_[static_cast<size_t>(pos)])];
  assert(v.tally() > 0);
  int j = lowzero_ - v.from[0];
  for (int f : v.from) j = std::max(j, lowzero_ - f);
  if (j == 0) j = 1;
  for (;; j = j + 1 == 0 ? 1 : j + 1) {
    bool ok = true;
    for (int f : v.from) {
      int loc = j + f;
      reserve(loc);
      if (check_[static_cast<size_t>(loc)] != -1) {
        ok = false;
        break;
      }
    }
    if (!ok || base_used_[static_cast<size_t>(j + 32768)]) continue;
    for (size_t k = 0; k < v.from.size(); k++) {
      int loc = j + v.from[k];
      table_[static_cast<size_t>(loc)] = v.to[k];
      check_[static_cast<size_t>(loc)] = v.from[k];
      high_ = std::max(high_, loc);
    }
    while (true) {
      reserve(lowzero_);
      if (check_[static_cast<size_t>(lowzero_)] == -1) break;
      lowzero_++;
    }
    return j;
  }
}

packed_tables packer::run() {
  const grammar &g = ctx_.gram;
  const parse_actions &pa = ctx_.act;
  const lookaheads &la = ctx_.la;
  packed_tables pt;
  nstates_ = ctx_.lr0.nstates();
  int nvec = 2 * nstates_ + g.nvars;
  vecs_.assign(static_cast<size_t>(nvec), vec());

  // Rows of the states.
  for (int s = 0; s < nstates_; s++) {
    vec &sh = vecs_[static_cast<size_t>(s)];
    vec &rd = vecs_[static_cast<size_t>(nstates_ + s)];
    int def = pa.default_rule[static_cast<size_t>(s)];
    for (const table_action &p : pa.lists[static_cast<size_t>(s)]) {
      if (p.suppressed != 0) continue;
      int value = g.symbol_value[static_cast<size_t>(p.symbol)];
      if (p.kind == action_shift) {
        sh.from.push_back(value);
        sh.to.push_back(p.number);
      } else if (p.number != def) {
        rd.from.push_back(value);
        rd.to.push_back(p.number - 2);
      }
    }
  }
  // Default gotos and the goto rows, by nonterminal value (the start symbol 0).
  std::vector<int> count(static_cast<size_t>(nstates_), 0);
  for (int sym = g.start_symbol; sym < g.nsyms; sym++) {
    int v = sym - g.ntokens;
    int def = most_common_target(ctx_, v, count);
    pt.dgoto.push_back(def);
    vec &gv = vecs_[static_cast<size_t>(2 * nstates_ + v)];
    for (int i = la.goto_first[static_cast<size_t>(v)];
         i < la.goto_first[static_cast<size_t>(v) + 1]; i++) {
      if (la.to_state[static_cast<size_t>(i)] == def) continue;
      gv.from.push_back(la.from_state[static_cast<size_t>(i)]);
      gv.to.push_back(la.to_state[static_cast<size_t>(i)]);
    }
  }

  // Order: by width, then tally, both descending; equal rows keep their numbers.
  for (int i = 0; i < nvec; i++) {
    vecs_[static_cast<size_t>(i)].measure();
    if (vecs_[static_cast<size_t>(i)].tally() > 0) order_.push_back(i);
  }
  std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
    const vec &x = vecs_[static_cast<size_t>(a)], &y = vecs_[static_cast<size_t>(b)];
    if (x.width != y.width) return x.width > y.width;
    return x.tally() > y.tally();
  });

  // Packing.
  base_.assign(static_cast<size_t>(nvec), 0);
  pos_base_.assign(order_.size(), 0);
  for (size_t p = 0; p < order_.size(); p++) {
    int same = find_equal_vector(static_cast<int>(p));
    int b = same >= 0 ? base_[static_cast<size_t>(same)] : place_vector(static_cast<int>(p));
    base_used_[static_cast<size_t>(b + 32768)] = 1;
    pos_base_[p] = b;
    base_[static_cast<size_t>(order_[p])] = b;
  }

  pt.sindex.assign(base_.begin(), base_.begin() + nstates_);
  pt.rindex.assign(base_.begin() + nstates_, base_.begin() + 2 * nstates_);
  pt.gindex.assign(base_.begin() + 2 * nstates_ + 1, base_.end());
  pt.high = high_;
  pt.table.assign(table_.begin(), table_.begin() + high_ + 1);
  pt.check.assign(check_.begin(), check_.begin() + high_ + 1);
  return pt;
}

// ---------------------------------------------------------------- table text

void line_directive(context &ctx, out_file &out, int lineno, const std::string &file) {
  if (ctx.set.no_lines) return;
  out.print(tark(ctx) ? "#line %d \"%s\"\n" : "//#line %d \"%s\"\n", lineno, file.c_str());
}

// A directive that points back into the code file: the line after it.
void code_directive(context &ctx) {
  out_file &code = *ctx.files.code;
  line_directive(ctx, code, ctx.set.line_base + static_cast<int>(code.lines) + 2, code.name);
}

// "a\b" -> "a\\b", '"' -> '\"': a name inside a string literal of the parser.
std::string escaped(const std::string &name) {
  std::string s;
  for (char c : name) {
    if (c == '\\' || c == '"') s += '\\';
    s += c;
  }
  return s;
}

// Writes entries (each ending in a comma) with the Tark limit on list
// literals: the last entry of a full list loses its comma and the next list
// follows after "|||". wrap decides, per entry, whether a newline goes first.
template <class Wrap>
void write_entries(context &ctx, out_file &out, const std::vector<std::string> &entries,
                   Wrap wrap) {
  for (size_t i = 0; i < entries.size(); i++) {
    const std::string &e = entries[i];
    bool full = tark(ctx) && (i + 1) % tark_list_limit == 0 && i + 1 < entries.size();
    if (wrap(e.size(), i)) out.put('\n');
    if (full) {
      out.write(e.data(), e.size() - 1);
      out.put("\n  ] ||| [");
    } else {
      out.put(e);
    }
  }
}

// The tokens that get a definition: plain names, reserved words left out
// with a warning.
std::vector<std::pair<std::string, int>> defined_tokens(context &ctx) {
  const grammar &g = ctx.gram;
  std::vector<std::pair<std::string, int>> out;
  for (int t = 2; t < g.ntokens; t++) {
    const std::string &name = g.symbol_name[static_cast<size_t>(t)];
    if (!is_plain_identifier(name)) continue;
    std::string plain = name[0] == '"' ? name.substr(1, name.size() - 2) : name;
    if (tark(ctx) ? is_tark_reserved(plain) : is_java_reserved(plain)) {
      warn_reserved_token(ctx, plain);
      continue;
    }
    out.emplace_back(plain, g.symbol_value[static_cast<size_t>(t)]);
  }
  return out;
}

void emit_token_defines(context &ctx) {
  out_file &code = *ctx.files.code;
  std::vector<std::pair<std::string, int>> tokens = defined_tokens(ctx);
  for (const auto &[name, value] : tokens) {
    if (tark(ctx))
      code.print("$define %s %d\n", name.c_str(), value);
    else
      code.print("public final static short %s=%d;\n", name.c_str(), value);
  }
  if (ctx.set.include_level == 0) return;
  out_file &inc = ctx.files.include;
  if (tark(ctx) && ctx.set.include_level >= 2) {
    inc.put("class Parser(");
    for (size_t i = 0; i < tokens.size(); i++) {
      if (i > 0) inc.put(", ");
      inc.put(tokens[i].first);
    }
    inc.put(")\ninitially\n");
    for (const auto &[name, value] : tokens) inc.print("   %s := %d\n", name.c_str(), value);
    inc.put("end\n");
  } else {
    for (const auto &[name, value] : tokens)
      inc.print(tark(ctx) ? "$define %s %d\n" : "#define %s %d\n", name.c_str(), value);
  }
  if (ctx.files.union_text.bytes > 0) {
    inc.copy_from(ctx.files.union_text);
    inc.print(" YYSTYPE;\nextern YYSTYPE %slval;\n", prefix(ctx).c_str());
  }
}

// A Java class initializer holds 64 KB of code, about 7 bytes for each
// array element it stores: beyond this estimate the short tables are decoded
// at class loading from string constants.
constexpr size_t java_initializer_budget = 48000;
constexpr size_t java_string_chunk = 8000;  // values in one string constant

// A short table in the Java parser, as an array literal or decoded from
// strings (each value v as the character v + 32768).
void write_java_short_table(context &ctx, out_file &out, const char *header, const char *name,
                            const std::vector<int> &values, bool packed) {
  if (!packed) {
    write_int_table(ctx, out, header, values, "\n};\n");
    return;
  }
  out.print("final static short %s[] = yyunpack(new String[] {", name);
  for (size_t i = 0; i < values.size(); i++) {
    if (i % java_string_chunk == 0)
      out.put(i == 0 ? "\n\"" : "\",\n\"");
    else if (i % 16 == 0)
      out.put("\" +\n\"");
    unsigned c = static_cast<unsigned>(values[i] + 32768) & 0xffffu;
    if (c < 0x100)
      out.print("\\%o", c);
    else
      out.print("\\u%04x", c);
  }
  out.print("\"}, %zu);\n", values.size());
}

const char *const java_unpack[] = {
    "// Decodes a table written as strings, one character per value.",
    "static short[] yyunpack(String[] parts, int count)",
    "{",
    "  short[] a = new short[count];",
    "  int k = 0;",
    "  for (String s : parts)",
    "    for (int i = 0; i < s.length(); i++)",
    "      a[k++] = (short)(s.charAt(i) - 32768);",
    "  return a;",
    "}",
    "// Decodes a table of strings, each ended by a NUL; an empty one is null.",
    "static String[] yyunstrings(String[] parts, int count)",
    "{",
    "  String[] a = new String[count];",
    "  int k = 0;",
    "  for (String s : parts)",
    "    for (int from = 0, i = 0; i < s.length(); i++)",
    "      if (s.charAt(i) == 0)",
    "      {",
    "        a[k++] = i == from ? null : s.substring(from, i);",
    "        from = i + 1;",
    "      }",
    "  return a;",
    "}",
    "",
    nullptr,
};

// A string table of the Java parser decoded from string constants: each
// entry is the text of a string literal, "" for null.
void write_java_string_table(out_file &out, const char *name,
                             const std::vector<std::string> &entries) {
  out.print("final static String %s[] = yyunstrings(new String[] {\n\"", name);
  size_t bytes = 0;
  for (const std::string &e : entries) {
    // A constant holds 65535 bytes: a new one begins well before.
    if (bytes > 20000) {
      out.put("\",\n\"");
      bytes = 0;
    }
    out.put(e);
    out.put("\\0\" +\n\"");
    bytes += 3 * e.size() + 2;
  }
  out.print("\"}, %zu);\n", entries.size());
}

struct all_tables {
  std::vector<int> lhs, len, defred;
  packed_tables pt;
  bool java_packed = false;
};

all_tables collect_tables(context &ctx) {
  const grammar &g = ctx.gram;
  all_tables t;
  t.lhs.push_back(g.symbol_value[static_cast<size_t>(g.ntokens)]);
  t.len.push_back(2);
  for (int r = 3; r < g.nrules; r++) {
    t.lhs.push_back(g.symbol_value[static_cast<size_t>(g.rlhs[static_cast<size_t>(r)])]);
    t.len.push_back(g.rule_length(r));
  }
  for (int r : ctx.act.default_rule) t.defred.push_back(r ? r - 2 : 0);
  t.pt = pack_tables(ctx);
  if (t.pt.gindex.empty()) t.pt.gindex.push_back(0);
  if (!tark(ctx)) {
    size_t n = t.lhs.size() + t.len.size() + t.defred.size() + t.pt.dgoto.size() +
               t.pt.sindex.size() + t.pt.rindex.size() + t.pt.gindex.size() + t.pt.table.size() +
               t.pt.check.size();
    int maxtok = 0;
    for (int k = 2; k < g.ntokens; k++)
      maxtok = std::max(maxtok, g.symbol_value[static_cast<size_t>(k)]);
    n += static_cast<size_t>(maxtok) + 1 + static_cast<size_t>(g.nrules);
    t.java_packed = 7 * n > java_initializer_budget;
  }
  return t;
}

void emit_rule_tables(context &ctx, const all_tables &t) {
  out_file &out = ctx.files.output;
  if (tark(ctx)) {
    write_int_table(ctx, out, "  %slhs := [%42d,", t.lhs, "\n  ]\n");
    write_int_table(ctx, out, "  %slen := [%29d,", t.len, "\n  ]\n");
  } else {
    if (t.java_packed) emit_skeleton(out, java_unpack);
    write_java_short_table(ctx, out, "final static short yylhs[] = {%42d,", "yylhs", t.lhs,
                           t.java_packed);
    write_java_short_table(ctx, out, "final static short yylen[] = {%29d,", "yylen", t.len,
                           t.java_packed);
  }
}

void emit_default_reductions(context &ctx, const all_tables &t) {
  if (tark(ctx))
    write_int_table(ctx, ctx.files.output, "  %sdefred := [%26d,", t.defred, "\n  ]\n");
  else
    write_java_short_table(ctx, ctx.files.output, "final static short yydefred[] = {%26d,",
                           "yydefred", t.defred, t.java_packed);
}

// The packed tables; YYTABLESIZE goes to the code file.
void emit_action_tables(context &ctx, const all_tables &t) {
  const packed_tables &pt = t.pt;
  out_file &out = ctx.files.output;
  if (tark(ctx)) {
    write_int_table(ctx, out, "  %sdgoto := [%27d,", pt.dgoto, "\n  ]\n");
    // yysindex, yyrindex and yygindex are written as one run of headers, each
    // closing the one before.
    write_int_table(ctx, out, "  %ssindex := [%26d,", pt.sindex, "");
    write_int_table(ctx, out, "\n  ]\n  %srindex := [%26d,", pt.rindex, "");
    write_int_table(ctx, out, "\n  ]\n  %sgindex := [%26d,", pt.gindex, "\n  ]\n");
    ctx.files.code->print("$define YYTABLESIZE %d\n", pt.high);
    write_int_table(ctx, out, "  %stable := [%27d,", pt.table, "\n  ]\n");
    write_int_table(ctx, out, "  %scheck := [%27d,", pt.check, "\n  ]\n");
    return;
  }
  bool p = t.java_packed;
  write_java_short_table(ctx, out, "final static short yydgoto[] = {%27d,", "yydgoto", pt.dgoto, p);
  if (p) {
    write_java_short_table(ctx, out, "", "yysindex", pt.sindex, p);
    write_java_short_table(ctx, out, "", "yyrindex", pt.rindex, p);
    write_java_short_table(ctx, out, "", "yygindex", pt.gindex, p);
  } else {
    write_int_table(ctx, out, "final static short yysindex[] = {%26d,", pt.sindex, "");
    write_int_table(ctx, out, "\n};\nfinal static short yyrindex[] = {%26d,", pt.rindex, "");
    write_int_table(ctx, out, "\n};\nfinal static short yygindex[] = {%26d,", pt.gindex, "\n};\n");
  }
  ctx.files.code->print("final static int YYTABLESIZE=%d;\n", pt.high);
  write_java_short_table(ctx, out, "final static short yytable[] = {%27d,", "yytable", pt.table, p);
  write_java_short_table(ctx, out, "final static short yycheck[] = {%27d,", "yycheck", pt.check, p);
}

void emit_debug_tables(context &ctx, const all_tables &tables) {
  const grammar &g = ctx.gram;
  out_file &out = ctx.files.output;
  out_file &code = *ctx.files.code;
  bool java = !tark(ctx);
  code.print(java ? "final static short YYFINAL=%d;\n" : "$define YYFINAL %d\n",
             ctx.act.final_state);
  if (ctx.set.code_file) out.print("#ifndef YYDEBUG\n#define YYDEBUG %d\n#endif\n", ctx.set.debug);
  int maxtok = 0;
  for (int t = 2; t < g.ntokens; t++)
    maxtok = std::max(maxtok, g.symbol_value[static_cast<size_t>(t)]);
  code.print(java ? "final static short YYMAXTOKEN=%d;\n" : "$define YYMAXTOKEN %d\n", maxtok);
  if (!java) code.print("$define YYNRULES %d\n", g.nrules - 3);

  std::vector<std::string> names(static_cast<size_t>(maxtok) + 1);
  names[0] = "end-of-file";
  for (int t = 2; t < g.ntokens; t++) {
    int v = g.symbol_value[static_cast<size_t>(t)];
    if (v >= 0 && names[static_cast<size_t>(v)].empty())
      names[static_cast<size_t>(v)] = g.symbol_name[static_cast<size_t>(t)];
  }
  if (java && tables.java_packed) {
    std::vector<std::string> texts;
    for (const std::string &n : names) texts.push_back(escaped(n));
    write_java_string_table(out, "yyname", texts);
    texts.clear();
    for (int r = 2; r < g.nrules; r++) {
      std::string e =
          escaped(g.symbol_name[static_cast<size_t>(g.rlhs[static_cast<size_t>(r)])]) + " :";
      for (int i = g.rrhs[static_cast<size_t>(r)]; g.ritem[static_cast<size_t>(i)] >= 0; i++)
        e += " " + escaped(g.symbol_name[static_cast<size_t>(g.ritem[static_cast<size_t>(i)])]);
      texts.push_back(e);
    }
    write_java_string_table(out, "yyrule", texts);
    out.put("\n");
    return;
  }
  std::vector<std::string> entries;
  for (const std::string &n : names)
    entries.push_back(n.empty() ? (java ? "null," : "0,") : "\"" + escaped(n) + "\",");
  if (java)
    out.put("final static String yyname[] = {");
  else
    out.print("  %sname := [", prefix(ctx).c_str());
  size_t col = 80;
  write_entries(ctx, out, entries, [&](size_t k, size_t) {
    if (col + k > 80) {
      col = k;
      return true;
    }
    col += k;
    return false;
  });
  out.put(java ? "\n};\n" : "\n  ]\n");

  std::vector<std::string> rules;
  for (int r = 2; r < g.nrules; r++) {
    std::string s =
        "\"" + escaped(g.symbol_name[static_cast<size_t>(g.rlhs[static_cast<size_t>(r)])]) + " :";
    for (int i = g.rrhs[static_cast<size_t>(r)]; g.ritem[static_cast<size_t>(i)] >= 0; i++)
      s += " " + escaped(g.symbol_name[static_cast<size_t>(g.ritem[static_cast<size_t>(i)])]);
    rules.push_back(s + "\",");
  }
  if (java)
    out.put("final static String yyrule[] = {\n");
  else
    out.print("  %srule := [\n", prefix(ctx).c_str());
  // Each entry on a line of its own: the newline follows the entry.
  for (size_t i = 0; i < rules.size(); i++) {
    bool full = !java && (i + 1) % tark_list_limit == 0 && i + 1 < rules.size();
    if (full) {
      out.write(rules[i].data(), rules[i].size() - 1);
      out.put("\n  ] ||| [\n");
    } else {
      out.put(rules[i]);
      out.put('\n');
    }
  }
  out.put(java ? "};\n\n" : "  ]\n\nend\n\n");
}

// The names the symbol prefix renames, in the order of their lines.
const char *const prefixed_names[] = {
    "parse",  "lex",    "error", "char",  "val",  "lval", "debug",  "nerrs", "errflag",
    "ss",     "ssp",    "vs",    "vsp",   "lhs",  "len",  "defred", "dgoto", "sindex",
    "rindex", "gindex", "table", "check", "name", "rule", nullptr,
};

// With -p: Tark renames through $define, so the skeleton, the user's code and
// the prefixed tables agree; Java gets the lines as comments.
void emit_prefix_defines(context &ctx) {
  if (ctx.set.symbol_prefix.empty()) return;
  out_file &code = *ctx.files.code;
  const char *p = ctx.set.symbol_prefix.c_str();
  for (const char *const *n = prefixed_names; *n; n++)
    code.print(tark(ctx) ? "$define yy%s %s%s\n" : "//#define yy%s %s%s\n", *n, p, *n);
  if (tark(ctx)) code.print("#define YYPREFIX \"%s\"\n", p);
}

// With -r: the external declarations of the tables, as comments in the
// Tark code file.
void emit_declaration_block(context &ctx) {
  static const char *const lines[] = {
      "extern short yylhs[];",
      "extern short yylen[];",
      "extern short yydefred[];",
      "extern short yydgoto[];",
      "extern short yysindex[];",
      "extern short yyrindex[];",
      "extern short yygindex[];",
      "extern short yytable[];",
      "extern short yycheck[];",
      "#if YYDEBUG",
      "extern char *yyname[];",
      "extern char *yyrule[];",
      "#endif",
      nullptr,
  };
  out_file &code = *ctx.files.code;
  for (const char *const *l = lines; *l; l++) code.print("%s%s\n", (*l)[0] == '#' ? "" : "# ", *l);
}

// The Java value section: the value stack of the -s type or of the value
// class, whose file is written here.
void emit_value_type(context &ctx) {
  out_file &code = *ctx.files.code;
  const std::string &ty = ctx.set.java_type;
  std::string type;
  std::string initial, below;
  if (!ty.empty()) {
    static const char *const primitive[] = {"byte", "short", "char",  "int",
                                            "long", "float", "double"};
    bool prim = std::find_if(std::begin(primitive), std::end(primitive),
                             [&](const char *p) { return ty == p; }) != std::end(primitive);
    type = ty;
    code.print("//## **user defined:%s\n", ty.c_str());
    initial = prim ? "(" + ty + ")0" : "new " + ty + "(0)";
    below = prim ? "(" + ty + ")-1" : "null";
  } else {
    const char *cls = ctx.set.java_class.c_str();
    type = ctx.set.java_class + "val";
    code.print("//public class %ssemantic is defined in %sval.java\n\n\n", cls, cls);
    initial = "new " + type + "(0)";
    below = "new " + type + "(-1)";
  }
  const char *t = type.c_str();
  code.print("String   yytext; //user variable to return contextual strings\n");
  code.print("%s yyval; //used to return semantic vals from action routines\n", t);
  code.print("%s yylval; //the 'lval' (result) I got from yylex()\n", t);
  code.print("%s valstk[];\nint valptr;\n", t);
  code.print("//########## SEMANTIC VALUES ##########\n");
  code.print("void val_init()\n{\n  valstk = new %s[YYSTACKSIZE];\n", t);
  code.print("  yyval=%s;\n  yylval=%s;\n  valptr = -1;\n}\n", initial.c_str(), initial.c_str());
  code.print("void val_push(%s val)\n{\n", t);
  code.put(
      "  if (valptr + 1 >= valstk.length)\n    valstk = java.util.Arrays.copyOf(valstk, "
      "valstk.length * 2);\n");
  code.put("  valstk[++valptr] = val;\n}\n");
  code.print("%s val_pop()\n{\n  if (valptr < 0)\n    return %s;\n  return valstk[valptr--];\n}\n",
             t, below.c_str());
  code.put(
      "void val_drop(int cnt)\n{\n  valptr -= cnt;\n  if (valptr < -1)\n    valptr = -1;\n}\n");
  code.print("%s val_peek(int relative)\n{\n  int ptr = valptr - relative;\n", t);
  code.print("  if (ptr < 0 || ptr > valptr)\n    return %s;\n  return valstk[ptr];\n}\n",
             below.c_str());
  code.put("//########## END OF SEMANTIC VALUES ##########\n");
  if (!ty.empty()) return;

  out_file &vf = ctx.files.value_class;
  open_output(ctx, vf, ctx.names.value_class);
  const char *cls = t;
  vf.print("//#############################################\n");
  vf.print("//## file: %s.java\n", cls);
  vf.print("//## the semantic value of the parser %s\n", ctx.set.java_class.c_str());
  vf.print("//#############################################\n");
  vf.print("public class %s\n{\n", cls);
  vf.print("public int ival;\npublic double dval;\npublic String sval;\npublic Object obj;\n");
  vf.print("public %s(int val)\n{\n  ival = val;\n}\n", cls);
  vf.print("public %s(double val)\n{\n  dval = val;\n}\n", cls);
  vf.print("public %s(String val)\n{\n  sval = val;\n}\n", cls);
  vf.print("public %s(Object val)\n{\n  obj = val;\n}\n", cls);
  vf.print("}\n");
}

void copy_prologue_text(context &ctx) {
  out_file &code = *ctx.files.code;
  if (ctx.files.text.bytes == 0) return;
  code.copy_from(ctx.files.text);
  if (code.last_char != '\n') code.put('\n');
  code_directive(ctx);
}

void copy_epilogue_text(context &ctx) {
  if (!ctx.epilogue.present) return;
  out_file &code = *ctx.files.code;
  FILE *in = ctx.files.input;
  std::string first = ctx.epilogue.rest;
  int lineno = ctx.epilogue.lineno;
  if (first == "\n") {
    first.clear();
    lineno++;
  }
  char buf[8192];
  size_t n = fread(buf, 1, sizeof buf, in);
  if (ferror(in)) fail_open(ctx, ctx.set.input_name);
  if (first.empty() && n == 0) return;
  line_directive(ctx, code, ctx.set.line_base + lineno, ctx.set.input_name);
  code.put(first);
  while (n > 0) {
    code.write(buf, n);
    n = fread(buf, 1, sizeof buf, in);
    if (ferror(in)) fail_open(ctx, ctx.set.input_name);
  }
  if (code.last_char != '\n') code.put('\n');
  code_directive(ctx);
}

void copy_action_code(context &ctx) {
  out_file &code = *ctx.files.code;
  if (ctx.files.action.bytes == 0) return;
  code.copy_from(ctx.files.action);
  if (code.last_char != '\n') code.put('\n');
  code_directive(ctx);
}

}  // namespace

packed_tables pack_tables(context &ctx) { return packer(ctx).run(); }

bool is_plain_identifier(const std::string &name) {
  if (name.empty() || name[0] == '\'') return false;
  std::string s = name;
  if (s[0] == '"') {
    if (s.size() < 2) return false;
    s = s.substr(1, s.size() - 2);
  }
  if (s.empty()) return false;
  auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (!letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

void write_int_table(context &ctx, out_file &out, const char *header,
                     const std::vector<int> &values, const char *closing) {
  assert(!values.empty());
  // The Tark headers name the table with the symbol prefix; the Java names are fixed.
  if (tark(ctx))
    out.print(header, prefix(ctx).c_str(), values[0]);
  else
    out.print(header, values[0]);
  std::vector<std::string> entries;
  entries.reserve(values.size());
  char buf[32];
  for (size_t i = 1; i < values.size(); i++) {
    snprintf(buf, sizeof buf, "%5d,", values[i]);
    entries.emplace_back(buf);
  }
  // The first value, in the header, counts towards the first list.
  int col = 10;
  for (size_t i = 0; i < entries.size(); i++) {
    bool full = tark(ctx) && (i + 2) % tark_list_limit == 0 && i + 1 < entries.size();
    if (col == 10) {
      out.put('\n');
      col = 0;
    }
    col++;
    if (full) {
      out.write(entries[i].data(), entries[i].size() - 1);
      out.put("\n  ] ||| [");
      col = 10;
    } else {
      out.put(entries[i]);
    }
  }
  out.put(closing);
}

void write_parser(context &ctx) {
  out_file &code = *ctx.files.code;
  bool java = !tark(ctx);
  all_tables t = collect_tables(ctx);
  // 1-2. Prefix defines (only with -p) and the prologue text.
  emit_prefix_defines(ctx);
  copy_prologue_text(ctx);
  // 3. The Java class header and value section.
  if (java) {
    emit_java_skeleton(ctx, code, java_header);
    emit_value_type(ctx);
  }
  // 4. Token definitions and the error token.
  emit_token_defines(ctx);
  if (java) {
    code.print("public final static short YYERRCODE=%d;\n", ctx.gram.symbol_value[1]);
  } else {
    code.print("$define YYERRCODE %d\n", ctx.gram.symbol_value[1]);
    // The tables are assignments in init(), which goes with them.
    ctx.files.output.put("procedure init() \n");
  }
  // 5-7. The tables.
  emit_rule_tables(ctx, t);
  emit_default_reductions(ctx, t);
  emit_action_tables(ctx, t);
  emit_debug_tables(ctx, t);
  // 8. With -r, the declaration block.
  if (ctx.set.code_file) emit_declaration_block(ctx);
  if (java) {
    // 9-12. Epilogue, parser body, actions, trailer.
    copy_epilogue_text(ctx);
    emit_java_skeleton(ctx, code, java_body);
    copy_action_code(ctx);
    emit_java_skeleton(ctx, code, java_trailer);
    return;
  }
  // 9-13. Declarations, epilogue, parser body, trailer, actions.
  emit_skeleton(code, tark_declarations);
  copy_epilogue_text(ctx);
  emit_skeleton(code, tark_body);
  emit_skeleton(code, tark_trailer);
  copy_action_code(ctx);
}

}  // namespace prsgen
