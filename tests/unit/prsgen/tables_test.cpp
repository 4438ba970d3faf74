// Table packing and the text of the generated Tark parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "prsgen_fixture.h"

using prsgen_test::gen;

namespace {

// The translator's grammar as prsgen reads it: without the directives and
// the token aliases that it does not know.
std::string translator_grammar() {
  std::ifstream in(VELMAR_SOURCE_DIR "/translator/tgram.y");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  s = std::regex_replace(s, std::regex("\n%define[^\n]*"), "");
  s = std::regex_replace(s, std::regex("\n%expect[^\n]*"), "");
  s = std::regex_replace(s, std::regex("%empty"), "");
  s = std::regex_replace(s, std::regex("(\n%token \\w+ \\d+) \"(?:[^\"\\\\]|\\\\.)*\""), "$1");
  return s;
}

int lookup(const prsgen::packed_tables &t, int base, int index) {
  int n = base + index;
  if (base != 0 && n >= 0 && n <= t.high && t.check[n] == index) return t.table[n];
  return -1;
}

// The parser's lookups find exactly the packed entries: every active shift
// and every reduction other than the default, every goto other than the
// default goto, and nothing else.
void check_packing(gen &g) {
  const prsgen::grammar &gr = g.ctx.gram;
  prsgen::packed_tables t = prsgen::pack_tables(g.ctx);
  ASSERT_LE(t.high, 32499);
  for (int s = 0; s < g.ctx.lr0.nstates(); s++) {
    std::map<int, int> shift, reduce;
    for (const prsgen::table_action &p : g.ctx.act.lists[s]) {
      if (p.suppressed) continue;
      int v = gr.symbol_value[p.symbol];
      if (p.kind == prsgen::action_shift)
        shift[v] = p.number;
      else if (p.number != g.ctx.act.default_rule[s])
        reduce[v] = p.number - 2;
    }
    for (int tok = 0; tok < gr.ntokens; tok++) {
      int v = gr.symbol_value[tok];
      EXPECT_EQ(lookup(t, t.sindex[s], v), shift.count(v) ? shift[v] : -1)
          << "state " << s << " token " << v;
      EXPECT_EQ(lookup(t, t.rindex[s], v), reduce.count(v) ? reduce[v] : -1)
          << "state " << s << " token " << v;
    }
    EXPECT_EQ(t.sindex[s] == 0, shift.empty());
  }
  const prsgen::lookaheads &la = g.ctx.la;
  for (int sym = gr.start_symbol; sym < gr.nsyms; sym++) {
    int value = gr.symbol_value[sym], v = sym - gr.ntokens;
    std::map<int, int> go;
    for (int i = la.goto_first[v]; i < la.goto_first[v + 1]; i++)
      go[la.from_state[i]] = la.to_state[i];
    for (int s = 0; s < g.ctx.lr0.nstates(); s++) {
      int want = go.count(s) && go[s] != t.dgoto[value] ? go[s] : -1;
      EXPECT_EQ(lookup(t, t.gindex[value], s), want) << "nonterminal " << value << " state " << s;
    }
  }
  // No two non-empty rows share a base unless they are the same state rows.
  std::map<int, std::vector<int>> rows_at;
  std::vector<int> bases = t.sindex;
  bases.insert(bases.end(), t.rindex.begin(), t.rindex.end());
  bases.insert(bases.end(), t.gindex.begin(), t.gindex.end());
  for (size_t i = 0; i < bases.size(); i++)
    if (bases[i] != 0) rows_at[bases[i]].push_back(static_cast<int>(i));
  int ns = g.ctx.lr0.nstates();
  for (const auto &[base, rows] : rows_at)
    for (int r : rows) EXPECT_TRUE(rows.size() == 1 || r < 2 * ns) << "base " << base;
}

TEST(Packing, LookupsFindExactlyThePackedEntries) {
  const std::string grammars[] = {
      "%%\nS : 'a' ;\n",
      "%%\nE : E '+' E | 'n' ;\n",
      "%token NUM\n%left '+' '-'\n%left '*' '/'\n%right '^'\n%%\nl : | l e '\\n' | l error '\\n' "
      ";\n"
      "e : NUM | e '+' e | e '-' e | e '*' e | e '/' e | e '^' e | '-' e %prec '*' | '(' e ')' ;\n",
      translator_grammar(),
  };
  for (const std::string &text : grammars) {
    gen g(text);
    ASSERT_EQ(g.run(gen::actions_built), 0) << g.err();
    check_packing(g);
  }
}

TEST(Packing, SharedAndNegativeBases) {
  // States 0 and 3 ("E '+' . E") shift only 'n': one row, one base; 'n'
  // (110) lies above the first free location, so the base is negative.
  gen g("%%\nE : E '+' E | 'n' ;\n");
  ASSERT_EQ(g.run(gen::actions_built), 0);
  prsgen::packed_tables t = prsgen::pack_tables(g.ctx);
  EXPECT_EQ(t.sindex[0], t.sindex[3]);
  EXPECT_LT(t.sindex[0], 0);
  // One rule: a table of a few entries; only state 4 reduces other than by
  // default... here no state has a reduce row.
  gen one("%%\nS : 'a' ;\n");
  ASSERT_EQ(one.run(gen::actions_built), 0);
  prsgen::packed_tables u = prsgen::pack_tables(one.ctx);
  EXPECT_LE(u.high, 4);
  EXPECT_EQ(u.rindex, (std::vector<int>{0, 0, 0}));
}

std::vector<long> list_values(const std::string &text) {
  std::vector<long> v;
  std::regex num("-?\\d+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), num); it != std::sregex_iterator();
       ++it)
    v.push_back(std::stol(it->str()));
  return v;
}

// A Tark table of more than 5000 values: lists of at most 5000 joined by
// "|||", no comma before the end of an inner list (which would add a null).
TEST(TableText, LongTablesAreJoinedLists) {
  for (size_t n : {5000u, 5001u, 12001u}) {
    gen g("%%\nS : 'a' ;\n");
    std::vector<int> values(n);
    for (size_t i = 0; i < n; i++) values[i] = static_cast<int>(i % 700) - 3;
    FILE *f = tmpfile();
    prsgen::out_file out;
    out.fp = f;
    out.ctx = &g.ctx;
    prsgen::write_int_table(g.ctx, out, "  %stable := [%27d,", values, "\n  ]\n");
    std::string text = prsgen_test::file_text(f);
    fclose(f);
    std::vector<std::string> lists;
    size_t from = text.find('[') + 1;
    for (size_t p; (p = text.find("\n  ] ||| [", from)) != std::string::npos; from = p + 10)
      lists.push_back(text.substr(from, p - from));
    lists.push_back(text.substr(from, text.rfind("\n  ]\n") - from));
    EXPECT_EQ(lists.size(), (n + 4999) / 5000) << n;
    std::vector<long> all;
    for (size_t i = 0; i < lists.size(); i++) {
      std::vector<long> v = list_values(lists[i]);
      EXPECT_LE(v.size(), 5000u);
      std::string body = lists[i];
      while (!body.empty() && (body.back() == ' ' || body.back() == '\n')) body.pop_back();
      // Only the last list ends with a comma.
      EXPECT_EQ(body.back() == ',', i + 1 == lists.size()) << n << " list " << i;
      all.insert(all.end(), v.begin(), v.end());
    }
    EXPECT_EQ(all, std::vector<long>(values.begin(), values.end())) << n;
    EXPECT_EQ(text.substr(0, 42), "  yytable := [" + std::string(25, ' ') + "-3,");
  }
}

TEST(TableText, PlainIdentifiers) {
  struct {
    const char *name;
    bool plain;
  } cases[] = {{"NUM", true},  {"_x$1", true},     {"$y", true},    {"\"while\"", true},
               {"'a'", false}, {"\"a b\"", false}, {"\"\"", false}, {"a.b", false},
               {"9x", false},  {"\"+\"", false}};
  for (const auto &c : cases) EXPECT_EQ(prsgen::is_plain_identifier(c.name), c.plain) << c.name;
}

// Token definitions, yyname by value, and the reserved word that would
// rewrite every later "while" of the file if it were defined.
TEST(ParserText, TokensNamesAndReservedWords) {
  gen g("%token NUM \"while\" \"=>\"\n%%\ns : 'a' NUM \"while\" \"=>\" '\"' '\\\\' ;\n");
  ASSERT_EQ(g.run(gen::parser), 0) << g.err();
  EXPECT_EQ(g.err(), "prsgen: w - the token while is a reserved word and gets no definition\n");
  std::string out = g.output();
  EXPECT_NE(out.find("\n$define NUM 257\n$define YYERRCODE 256\nprocedure init() \n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("$define while"), std::string::npos);
  EXPECT_NE(out.find("\n$define YYMAXTOKEN 259\n"), std::string::npos);
  size_t b = out.find("  yyname := [\n") + 14;
  std::string names = out.substr(b, out.find("\n  ]\n", b) - b);
  std::vector<std::string> entries;
  std::string cur;
  bool in = false;
  for (size_t i = 0; i < names.size(); i++) {
    char c = names[i];
    if (in) {
      cur += c;
      if (c == '\\')
        cur += names[++i];
      else if (c == '"')
        in = false;
    } else if (c == '"') {
      in = true;
      cur = "\"";
    } else if (c == '0') {
      cur = "0";
    } else if (c == ',') {
      entries.push_back(cur);
    }
  }
  ASSERT_EQ(entries.size(), 260u);
  EXPECT_EQ(entries[0], "\"end-of-file\"");
  EXPECT_EQ(entries[34], "\"'\\\"'\"");
  EXPECT_EQ(entries[92], "\"'\\\\\\\\'\"");
  EXPECT_EQ(entries[97], "\"'a'\"");
  EXPECT_EQ(entries[256], "0");
  EXPECT_EQ(entries[257], "\"NUM\"");
  EXPECT_EQ(entries[258], "\"\\\"while\\\"\"");
  EXPECT_EQ(entries[259], "\"\\\"=>\\\"\"");
  for (const char *line :
       {"\"$accept : s $end\",\n", "\"s : 'a' NUM \\\"while\\\" \\\"=>\\\" '\\\"' '\\\\\\\\'\",\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  // No line longer than 80 columns in yyname.
  std::istringstream lines(names);
  for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 80u) << l;
  // One action entry per rule.
  EXPECT_NE(out.find("\n$define YYNRULES 1\n"), std::string::npos);
}

// The banner, then "%ident" lines as they are read; without "%{" text no
// directive follows the (empty) prologue.
TEST(ParserText, BannerIdentAndEmptyPrologue) {
  gen g("%ident \"version 2\"\n%ident \"open\n%%\ns : 'a' ;\n");
  ASSERT_EQ(g.run(gen::parser), 0) << g.err();
  std::string out = g.output();
  size_t ident = out.find("#ident \"version 2\"\n#ident \"open\"\n$define YYERRCODE 256\n");
  ASSERT_NE(ident, std::string::npos) << out;
  std::string banner = out.substr(0, ident);
  EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2);
  EXPECT_EQ(banner.compare(0, 3, "###"), 0);
  // No prologue, action or epilogue: no directive at all.
  EXPECT_EQ(out.find("#line"), std::string::npos);
}

// With -l no line directive is written anywhere.
TEST(ParserText, NoLineDirectives) {
  gen g("%{\nglobal x\n%}\n%%\ns : 'a' { x := 1 } ;\n%%\nprocedure main()\nend\n");
  g.ctx.set.no_lines = true;
  ASSERT_EQ(g.run(gen::parser), 0) << g.err();
  EXPECT_EQ(g.output().find("#line"), std::string::npos);
  gen d("%{\nglobal x\n%}\n%%\ns : 'a' { x := 1 } ;\n%%\nprocedure main()\nend\n");
  ASSERT_EQ(d.run(gen::parser), 0) << d.err();
  std::string out = d.output();
  // Prologue, epilogue and actions each name the grammar line, and the line
  // after each copy names the parser file at its own line number.
  EXPECT_NE(out.find("#line 2 \"g.y\"\nglobal x\n#line 6 \"g.trk\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("#line 7 \"g.y\"\nprocedure main()\nend\n#line "), std::string::npos);
  EXPECT_NE(out.find("procedure action_1()\n#line 5 \"g.y\"\n x := 1 \nend\n\n#line "),
            std::string::npos);
  std::istringstream lines(out);
  int n = 0;
  std::regex self("^#line (\\d+) \"g.trk\"$");
  int checked = 0;
  for (std::string l; std::getline(lines, l);) {
    n++;
    std::smatch m;
    if (std::regex_match(l, m, self)) {
      EXPECT_EQ(std::stoi(m[1]), n + 1) << l;
      checked++;
    }
  }
  EXPECT_EQ(checked, 3);
}

}  // namespace
