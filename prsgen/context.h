// The state that prsgen's phases share: the run settings, the files, and what
// each phase leaves for the next (grammar arrays, automaton, look-aheads,
// parse actions).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "prsgen/files.h"

namespace prsgen {

enum class target_kind { tark, java };

// Symbol numbers, token values, rule numbers, item positions and state
// numbers are 16-bit values in the tables; the phases check the limits so
// that nothing wraps.
constexpr int max_16bit = 32767;

// Run settings, all set by the command line before any file is opened.
struct settings {
  std::string program = "yacc";  // the name every message begins with
  std::string input_name;        // the grammar file; "" for standard input
  bool read_stdin = false;
  target_kind target = target_kind::tark;
  int include_level = 0;              // -d, -dd
  bool verbose = false;               // -v
  bool code_file = false;             // -r
  bool no_lines = false;              // -l
  int debug = 0;                      // -t
  std::string file_prefix = "y";      // -b
  std::string symbol_prefix;          // -p ("" when not given)
  std::string java_class = "parser";  // -f
  std::string java_base = "Thread";   // -x
  std::string java_type;              // -s ("" when not given)
  // Added to the numbers of the line directives: -1 after the first-letter
  // -i, whose directives follow tarkt's reading of them (the line after
  // "#line n" is line n + 1). Messages always name a file's own lines.
  int line_base = 0;
};

// Names of the files a run writes (Part of the driver's set-up).
struct file_names {
  std::string output, include, value_class, report, code;
};

// The open files of a run.
struct run_files {
  FILE *input = nullptr;              // the grammar
  out_file action, text, union_text;  // scratch files
  out_file report, include, output;
  out_file value_class;      // the Java value class (no -s)
  out_file *code = nullptr;  // the output file unless -r
  out_file code_own;
};

// Associativity of tokens, rules and actions.
enum : int { assoc_none = 0, assoc_left = 1, assoc_right = 2, assoc_nonassoc = 3 };

// The grammar arrays built at the end of reading; every later phase works on them.
struct grammar {
  int nsyms = 0, ntokens = 0, nvars = 0;
  int start_symbol = 0;  // the symbol number of the start symbol (ntokens + 1)
  std::vector<std::string> symbol_name;
  std::vector<int> symbol_value, symbol_prec, symbol_assoc;
  std::vector<const std::string *> symbol_tag;  // kept for the writers
  int nitems = 0;
  std::vector<int> ritem;
  int nrules = 0;  // counting the three reserved rules
  std::vector<int> rlhs, rrhs, rprec, rassoc;
  std::vector<std::unique_ptr<std::string>> tags;  // the type tags, shared by address
  bool is_token(int sym) const { return sym < ntokens; }
  int rule_length(int r) const { return rrhs[r + 1] - rrhs[r] - 1; }
};

// The LR(0) automaton.
struct lr_state {
  int number = 0;
  int accessing_symbol = 0;
  std::vector<int> items;  // kernel items, ascending
};
struct automaton {
  std::vector<lr_state> states;
  std::vector<std::vector<int>> shifts;   // per state: targets by accessing symbol
  std::vector<std::vector<int>> reduces;  // per state: rules of completed items
  std::vector<std::vector<int>> derives;  // per nonterminal (index sym - ntokens)
  std::vector<uint8_t> nullable;          // per symbol
  int nstates() const { return static_cast<int>(states.size()); }
};

// Look-ahead slots: per state its first slot; per slot its rule and tokens.
struct lookaheads {
  int words = 0;                // 32-bit words of one token set
  std::vector<int> first_slot;  // nstates + 1 entries
  std::vector<int> slot_rule;
  std::vector<uint32_t> sets;  // slots x words
  const uint32_t *set(int slot) const { return &sets[static_cast<size_t>(slot) * words]; }
  // Gotos grouped by nonterminal, kept for the table packer.
  std::vector<int> goto_first;  // per nonterminal (sym - ntokens), nvars + 1 entries
  std::vector<int> from_state, to_state;
};

enum : int { action_shift = 1, action_reduce = 2 };
struct table_action {
  int symbol = 0;
  int number = 0;  // target state or rule
  int prec = 0;
  int kind = 0;
  int assoc = 0;
  int suppressed = 0;  // 0 active, 1 lost a counted conflict, 2 removed by precedence
};

struct parse_actions {
  std::vector<std::vector<table_action>> lists;  // per state, by symbol
  int final_state = 0;
  std::vector<int> sr_conflicts, rr_conflicts;
  int sr_total = 0, rr_total = 0;
  std::vector<int> default_rule;  // per state, 0 for none
  std::vector<uint8_t> rule_used;
  int unused_rules = 0;
};

// Where the grammar's text after a second "%%" begins: the rest of that
// line as read, its line number; the rest is still unread in the input.
struct epilogue_start {
  bool present = false;
  std::string rest;
  int lineno = 0;
};

struct context {
  settings set;
  file_names names;
  run_files files;
  FILE *err = stderr;  // where the messages go
  grammar gram;
  automaton lr0;
  lookaheads la;
  parse_actions act;
  epilogue_start epilogue;
  context() = default;
  context(const context &) = delete;
  context &operator=(const context &) = delete;
};

// Ends the run with a status: thrown by the diagnostics and the usage, caught
// by the driver, which cleans up and exits with the status.
struct run_stopped {
  int status;
};

}  // namespace prsgen
