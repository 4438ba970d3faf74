// Class usage analysis (-A). The Velmar front end hands tarkc an analysis
// file that lists, per source file, the procedures and classes it defines
// (a method is a procedure named class_method), and names the first
// peripheral file: the files before it are the program's own and always
// parsed; a peripheral file is parsed only when the program reaches one of
// its procedures. While parsing, the parser notes each procedure's uses of
// names; starting from main the analysis follows them, parses every file
// that defines a procedure reached, and repeats until no new file is parsed.
//
// Analysis file: one item per line (any length), "key:value", only the
// key's first character counting; the first line is "firstperi:<file>".
//   f  path, blanks, the name the file is parsed as (no blank: its own path)
//   P  package name    i  import name    l  link name
//   p  a procedure of the current file
//   C  a class of the current file (the current class)
//   s  a superclass name of the current class
//   b  a bundle (its name is the value's first word)
//   c  a class record of the current bundle, followed by a skipped line, a
//      class header and member lines up to one that is exactly "end"
//   e  ends the file
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace tarkc {

struct context;

struct ast_node;

enum : int {
  CA_Peripheral = 1,  // the first peripheral file, or named after it on the command line
  CA_Parsed = 2,
};
enum : int {
  CA_UseInvoke = 0,  // an invocation or apply
  CA_UseIdent = 8,   // a plain identifier
  CA_Visited = 4,
};

// A name used inside a procedure, noted by the parser.
struct ca_use {
  std::string name;
  int kind;        // CA_UseInvoke or CA_UseIdent
  ast_node *node;  // the invocation or apply
  int visited;     // CA_Visited once followed
  ca_use *next;
};

struct ca_proc {
  std::string name;
  ca_use *uses = nullptr;
  ca_use **tail = &uses;
  ca_proc *next = nullptr;
};

struct ca_class {
  std::string name;
  std::vector<std::string> supers;
  ca_class *next = nullptr;
};

struct ca_file {
  int flags = 0;
  std::string path;
  std::string parsed_as;
  std::string package;
  std::vector<std::string> imports, links;  // kept, not used
  ca_proc *procs = nullptr;                 // in the file's order
  ca_proc **proc_tail = &procs;
  ca_class *classes = nullptr;  // in the file's order
  ca_class **class_tail = &classes;
  ca_file *next = nullptr;                             // the file list is newest first
  std::unordered_map<std::string, ca_proc *> by_name;  // the first of each name
};

// A class record of a bundle.
struct ca_bundle_class {
  std::string name;
  std::vector<std::string> members, fields, supers;
};

struct ca_bundle {
  std::string name;
  std::vector<ca_bundle_class> classes;
  ca_bundle *next = nullptr;  // newest first
};

// A procedure entry and its file.
struct ca_sym {
  ca_file *file;
  ca_proc *proc;
};

// The analysis's state of a run (the context's cls).
struct class_usage {
  ca_file *file_list = nullptr;      // newest first
  ca_bundle *bundle_list = nullptr;  // newest first
  // The lookup table: the newest procedure entry of each name.
  std::unordered_map<std::string, ca_sym> sym_table;
  // The newest entry of each path and of each parsed-as name.
  std::unordered_map<std::string, ca_file *> by_path, by_parsed_as;
  ca_file *current_file = nullptr;  // the file whose source is being parsed
  std::string perifile;
  bool have_perifile = false;
  int parse_count = 0;
};

// Reads the analysis file during option scanning; argv is the command line
// (a file named there after the first peripheral file is peripheral too).
// 0 after an "e" line or at the end of the file; -1 when the file cannot be
// opened or read, or holds a line it cannot take. A second call replaces
// what the first read.
int read_bndl_class(context &ctx, const char *path, int argc, char **argv);
// The first peripheral file that the analysis named, or null.
const char *ca_first_perifile(context &ctx);

// The parser's notes for the procedure being parsed; file is the file name
// of the node's position.
void note_ident(context &ctx, const char *file, const char *name);
void note_invoke(context &ctx, const char *file, ast_node *node);
void note_apply(context &ctx, const char *file, ast_node *node);

// The procedure entry of name and its file, or null.
ca_proc *ca_sym_lookup(context &ctx, const char *name, ca_file **file_out);
// Parses the entry's file with it as the current analysis file; marks it
// parsed and counts it.
void ca_parse_entry(context &ctx, ca_file *file);
// Parses one of the program's own files with its entry as the current one.
void ca_parse_own(context &ctx, const char *path);
// Marks the entry of path parsed; -1 (with a message) when there is none.
int ca_mark_parsed(context &ctx, const char *path);
// Follows the uses that are not yet visited, parsing the files of the
// procedures they reach, then those procedures' uses in turn.
void ca_visit(context &ctx, ca_file *file, ca_use *uses);
// The component_setup methods of the program's own classes.
void ca_gui_setup(context &ctx);
// Parses what main needs; -1 when no file defines main.
int ca_resolve(context &ctx);
// Releases the bundles and the file list.
void ca_free(context &ctx);
// Forgets everything, the first peripheral file too (context::reset).
void ca_reset(context &ctx);

// For tests: the file list (newest first), the bundles, the files the
// analysis parsed.
ca_file *ca_files(context &ctx);
ca_bundle *ca_bundles(context &ctx);
int ca_parse_count(context &ctx);

}  // namespace tarkc
