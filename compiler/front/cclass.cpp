// Class usage analysis (-A): the analysis file's reader, the parser's notes
// and the walk from main that decides which peripheral files are parsed.
#include "compiler/front/cclass.h"
#include "compiler/driver/ccontext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "compiler/driver/cpasses.h"
#include "compiler/driver/cswitch.h"
#include "compiler/driver/ctrans.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"

namespace tarkc {

namespace {

void sym_enter(context &ctx, ca_file *file, ca_proc *proc) {
  ctx.cls.sym_table[proc->name] = ca_sym{file, proc};
}

ca_file *file_by_path(context &ctx, const std::string &path) {
  auto it = ctx.cls.by_path.find(path);
  return it == ctx.cls.by_path.end() ? nullptr : it->second;
}

// One line without its newline; false at the end of the file.
bool read_line(FILE *f, std::string &line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return any;
}

void trim_blanks(std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  s = s.substr(b, e - b);
}

// The next line of a class block, or the run ends with the block's message.
void block_line(FILE *f, std::string &line, const char *failure) {
  if (!read_line(f, line)) {
    std::fflush(stdout);
    std::fputs(failure, stderr);
    std::exit(1);
  }
}

// A class header: the names after each ":" before the field list are
// superclass names, the names between "(" and ")" field names.
void parse_class_header(const std::string &h, ca_bundle_class &c) {
  size_t open = h.find('(');
  size_t limit = open == std::string::npos ? h.size() : open;
  for (size_t i = h.find(':'); i < limit; i = h.find(':', i + 1)) {
    size_t b = i + 1;
    if (b < limit && h[b] == ' ') b++;
    size_t e = b;
    while (e < limit && h[e] != ':') e++;
    std::string name = h.substr(b, e - b);
    trim_blanks(name);
    if (!name.empty()) c.supers.push_back(name);
  }
  if (open == std::string::npos) return;
  size_t close = h.find(')', open);
  std::string list = h.substr(open + 1, (close == std::string::npos ? h.size() : close) - open - 1);
  size_t b = 0;
  while (b <= list.size()) {
    size_t e = list.find(',', b);
    if (e == std::string::npos) e = list.size();
    std::string name = list.substr(b, e - b);
    trim_blanks(name);
    if (!name.empty()) c.fields.push_back(name);
    b = e + 1;
  }
}

int refuse_line(const std::string &line) {
  std::printf("ca-init: nak buf: \"%s\"\n", line.c_str());
  return -1;
}

// The entries of the analysis after the first line; the answer of
// read_bndl_class.
int read_entries(context &ctx, FILE *in, int argc, char **argv) {
  // A file named on the command line after the first peripheral file is
  // peripheral too.
  int peri_arg = argc;
  for (int i = 1; i < argc; i++)
    if (argv[i] && ctx.cls.perifile == argv[i]) {
      peri_arg = i;
      break;
    }
  ca_file *file = nullptr;
  ca_class *cls = nullptr;
  ca_bundle *bundle = nullptr;
  std::string line;
  while (read_line(in, line)) {
    size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    char key = line.empty() ? '\0' : line[0];
    if (key == 'e') return 0;
    switch (key) {
      case 'f': {
        ca_file *e = new ca_file;
        size_t blank = value.find_first_of(" \t");
        e->path = value.substr(0, blank);
        if (blank != std::string::npos) {
          size_t name = value.find_first_not_of(" \t", blank);
          if (name != std::string::npos) e->parsed_as = value.substr(name);
        }
        // Without a parsed-as name the file is known by its own path,
        // which is what the parser records for it.
        if (e->parsed_as.empty()) e->parsed_as = e->path;
        if (e->path == ctx.cls.perifile) e->flags |= CA_Peripheral;
        for (int i = peri_arg + 1; i < argc; i++)
          if (argv[i] && e->path == argv[i]) e->flags |= CA_Peripheral;
        e->next = ctx.cls.file_list;
        ctx.cls.file_list = e;
        ctx.cls.by_path[e->path] = e;
        ctx.cls.by_parsed_as[e->parsed_as] = e;
        file = e;
        cls = nullptr;
        break;
      }
      case 'P':
        if (file == nullptr) return refuse_line(line);
        file->package = value;
        break;
      case 'i':
        if (file == nullptr) return refuse_line(line);
        file->imports.push_back(value);
        break;
      case 'l':
        if (file == nullptr) return refuse_line(line);
        file->links.push_back(value);
        break;
      case 'p': {
        if (file == nullptr) return refuse_line(line);
        ca_proc *p = new ca_proc;
        p->name = value;
        *file->proc_tail = p;
        file->proc_tail = &p->next;
        file->by_name.emplace(p->name, p);
        sym_enter(ctx, file, p);
        break;
      }
      case 'C': {
        if (file == nullptr) return refuse_line(line);
        ca_class *c = new ca_class;
        c->name = value;
        *file->class_tail = c;
        file->class_tail = &c->next;
        cls = c;
        break;
      }
      case 's':
        if (cls == nullptr) return refuse_line(line);
        cls->supers.push_back(value);
        break;
      case 'b': {
        ca_bundle *b = new ca_bundle;
        b->name = value.substr(0, value.find(' '));
        b->next = ctx.cls.bundle_list;
        ctx.cls.bundle_list = b;
        bundle = b;
        break;
      }
      case 'c': {
        if (bundle == nullptr) return refuse_line(line);
        ca_bundle_class c;
        c.name = value.substr(0, value.find(':'));
        trim_blanks(c.name);
        std::string next;
        block_line(in, next, "fgets fail in read_bndl_class\n");    // skipped
        block_line(in, next, "fgets fail#2 in read_bndl_class\n");  // the class header
        parse_class_header(next, c);
        for (;;) {
          block_line(in, next, "fgets fail#3 in read_bndl_class\n");
          if (next == "end") break;
          c.members.push_back(next);
        }
        bundle->classes.push_back(std::move(c));
        break;
      }
      default: return refuse_line(line);
    }
  }
  std::printf("ca-init: premature eof?\n");
  return 0;
}

// Parses the entry's file unless it was parsed.
void parse_unless_parsed(context &ctx, ca_file *f) {
  if (!(f->flags & CA_Parsed)) ca_parse_entry(ctx, f);
}

// Records a use of name inside the procedure being parsed.
void note_use(context &ctx, const char *file, const char *text, int kind, ast_node *node) {
  if (ctx.cls.file_list == nullptr || ctx.sym.cur_proc == nullptr || text == nullptr) return;
  char *name = intern(text);
  if (rtdb::impl_lookup(name, ctx.sym.bhash)) return;  // a built-in function
  ca_file *f = nullptr;
  if (file) {
    auto it = ctx.cls.by_parsed_as.find(file);
    if (it != ctx.cls.by_parsed_as.end()) f = it->second;
  }
  if (f == nullptr) f = ctx.cls.current_file;
  if (f == nullptr) return;
  auto p = f->by_name.find(ctx.sym.cur_proc->name);
  if (p == f->by_name.end()) return;
  ca_use *u = new ca_use{name, kind, node, 0, nullptr};
  *p->second->tail = u;
  p->second->tail = &u->next;
}

// The name an invocation or apply calls: an identifier, or the field of a
// field reference; null for any other callee.
const char *callee_name(ast_node *callee) {
  if (callee == nullptr) return nullptr;
  if (callee->kind == N_Id) return callee->bound ? callee->u[0].lsym->name : callee->u[0].str;
  if (callee->kind == N_Field) {
    ast_node *field = child(callee, 1);
    if (field && field->kind == N_Id)
      return field->bound ? field->u[0].lsym->name : field->u[0].str;
  }
  return nullptr;
}

// A procedure that a use reaches, to be followed in turn.
struct ca_target {
  ca_file *file;
  ca_proc *proc;
};

// Looks name up; when found, parses its file and adds it to the targets.
bool reach(context &ctx, const std::string &name, std::vector<ca_target> &targets) {
  ca_file *f = nullptr;
  ca_proc *p = ca_sym_lookup(ctx, name.c_str(), &f);
  if (p == nullptr) return false;
  parse_unless_parsed(ctx, f);
  targets.push_back({f, p});
  return true;
}

// What one use reaches.
void follow_use(context &ctx, ca_file *file, ca_use *u, std::vector<ca_target> &targets) {
  if (reach(ctx, u->name, targets)) {
    reach(ctx, u->name + "_display", targets);
    if (u->name == "gui__Buttoninitialize") reach(ctx, "gui__CheckBoxGroupinitialize", targets);
    return;
  }
  if (u->kind == CA_UseIdent || file == nullptr) return;
  // A method call: C_m for the classes C of the file, else S_m for their
  // superclasses S.
  bool found = false;
  for (ca_class *c = file->classes; c; c = c->next)
    found = reach(ctx, c->name + "_" + u->name, targets) || found;
  if (found) return;
  for (ca_class *c = file->classes; c; c = c->next)
    for (const std::string &s : c->supers) reach(ctx, s + "_" + u->name, targets);
}

void free_lists(context &ctx) {
  while (ctx.cls.file_list) {
    ca_file *f = ctx.cls.file_list;
    ctx.cls.file_list = f->next;
    while (f->procs) {
      ca_proc *p = f->procs;
      f->procs = p->next;
      while (p->uses) {
        ca_use *u = p->uses;
        p->uses = u->next;
        delete u;
      }
      delete p;
    }
    while (f->classes) {
      ca_class *c = f->classes;
      f->classes = c->next;
      delete c;
    }
    delete f;
  }
  while (ctx.cls.bundle_list) {
    ca_bundle *b = ctx.cls.bundle_list;
    ctx.cls.bundle_list = b->next;
    delete b;
  }
  ctx.cls.sym_table.clear();
  ctx.cls.by_path.clear();
  ctx.cls.by_parsed_as.clear();
  ctx.cls.current_file = nullptr;
}

}  // namespace

int read_bndl_class(context &ctx, const char *path, int argc, char **argv) {
  free_lists(ctx);
  ctx.cls.have_perifile = false;
  ctx.cls.perifile.clear();
  FILE *in = std::fopen(path, "r");
  if (in == nullptr) {
    std::perror(path);
    return -1;
  }
  std::string line;
  if (!read_line(in, line)) {
    std::fclose(in);
    std::fprintf(stderr, "ca-init: fgets error in %s.\n", path);
    return -1;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos || line.compare(0, colon, "firstperi") != 0) {
    std::fclose(in);
    std::fputs("ca-init: nak 1.\n", stderr);
    return -1;
  }
  ctx.cls.perifile = line.substr(colon + 1);
  ctx.cls.have_perifile = true;
  int answer = read_entries(ctx, in, argc, argv);
  std::fclose(in);
  return answer;
}

const char *ca_first_perifile(context &ctx) {
  return ctx.cls.have_perifile ? ctx.cls.perifile.c_str() : nullptr;
}

void note_ident(context &ctx, const char *file, const char *name) {
  if (ctx.cls.file_list == nullptr || ctx.sym.cur_proc == nullptr || name == nullptr) return;
  if (is_local(ctx, intern(name))) return;
  note_use(ctx, file, name, CA_UseIdent, nullptr);
}

void note_invoke(context &ctx, const char *file, ast_node *node) {
  if (ctx.cls.file_list == nullptr || node == nullptr) return;
  note_use(ctx, file, callee_name(child(node, 1)), CA_UseInvoke, node);
}

void note_apply(context &ctx, const char *file, ast_node *node) {
  if (ctx.cls.file_list == nullptr || node == nullptr) return;
  note_use(ctx, file, callee_name(child(node, 0)), CA_UseInvoke, node);
}

// The parser's seams.
void note_invocation(context &ctx, ast_node *n) {
  if (n) note_invoke(ctx, n->file, n);
}
void note_identifier(context &ctx, ast_node *n) {
  if (n) note_ident(ctx, n->file, n->bound ? n->u[0].lsym->name : n->u[0].str);
}
void note_apply(context &ctx, ast_node *n) {
  if (n) note_apply(ctx, n->file, n);
}
const char *first_peripheral_file(context &ctx) { return ca_first_perifile(ctx); }

ca_proc *ca_sym_lookup(context &ctx, const char *name, ca_file **file_out) {
  auto it = ctx.cls.sym_table.find(name);
  if (it == ctx.cls.sym_table.end()) return nullptr;
  if (file_out) *file_out = it->second.file;
  return it->second.proc;
}

void ca_parse_entry(context &ctx, ca_file *file) {
  ca_file *entry = file_by_path(ctx, file->path);
  if (entry == nullptr) entry = file;
  ca_file *previous = ctx.cls.current_file;
  ctx.cls.current_file = entry;
  parse_file(ctx, entry->path.c_str());
  entry->flags |= CA_Parsed;
  ctx.cls.parse_count++;
  ctx.cls.current_file = previous;
}

void ca_parse_own(context &ctx, const char *path) {
  ca_file *previous = ctx.cls.current_file;
  ctx.cls.current_file = file_by_path(ctx, path);
  parse_file(ctx, path);
  ctx.cls.current_file = previous;
}

int ca_mark_parsed(context &ctx, const char *path) {
  ca_file *entry = file_by_path(ctx, path);
  if (entry == nullptr) {
    std::printf("ca-mark-parsed: caf-get-by-name(%s) failure\n", path);
    return -1;
  }
  entry->flags |= CA_Parsed;
  return 0;
}

void ca_visit(context &ctx, ca_file *file, ca_use *uses) {
  // Depth first, the procedures a use reaches followed before the next use,
  // on a stack of its own: call chains may be as deep as the program.
  struct frame {
    ca_file *file;
    ca_use *use;  // the use last followed, or the list's start
    bool started;
    std::vector<ca_target> targets;
    size_t next_target;
  };
  std::vector<frame> stack;
  stack.push_back({file, uses, false, {}, 0});
  while (!stack.empty()) {
    frame &f = stack.back();
    if (f.next_target < f.targets.size()) {
      ca_target t = f.targets[f.next_target++];
      stack.push_back({t.file, t.proc->uses, false, {}, 0});
      continue;
    }
    // The next use not yet visited; the list may have grown meanwhile.
    ca_use *u = f.started ? (f.use ? f.use->next : nullptr) : f.use;
    while (u && (u->visited & CA_Visited)) u = u->next;
    if (u == nullptr) {
      stack.pop_back();
      continue;
    }
    f.use = u;
    f.started = true;
    u->visited |= CA_Visited;
    std::vector<ca_target> targets;
    follow_use(ctx, f.file, u, targets);
    frame &g = stack.back();  // parsing does not touch the stack, but be plain about it
    g.targets = std::move(targets);
    g.next_target = 0;
  }
}

void ca_gui_setup(context &ctx) {
  for (ca_file *f = ctx.cls.file_list; f; f = f->next) {
    if (f->flags & CA_Peripheral) continue;
    for (ca_class *c = f->classes; c; c = c->next) {
      ca_file *pf = nullptr;
      if (ca_proc *p = ca_sym_lookup(ctx, (c->name + "_component_setup").c_str(), &pf))
        ca_visit(ctx, pf, p->uses);
    }
  }
}

int ca_resolve(context &ctx) {
  ca_file *main_file = nullptr;
  ca_proc *main_proc = nullptr;
  for (ca_file *f = ctx.cls.file_list; f && !main_proc; f = f->next)
    for (ca_proc *p = f->procs; p; p = p->next)
      if (p->name == "main") {
        main_file = f;
        main_proc = p;
        break;
      }
  if (main_proc == nullptr) {
    std::printf("ca-resolve: procedure \"main\" not found\n");
    ca_free(ctx);
    return -1;
  }
  for (ca_file *f = ctx.cls.file_list; f; f = f->next) {
    size_t n = f->path.size();
    if (n > 8 && f->path.compare(n - 9, 9, "posix.trk") == 0) {
      parse_unless_parsed(ctx, f);
      break;
    }
  }
  bool gui = false;
  for (ca_bundle *b = ctx.cls.bundle_list; b; b = b->next) gui = gui || b->name == "gui";
  if (gui) {
    ctx.sw.opt_inline = 0;
    static const char *const gui_roots[] = {"gui__Clipboardinitialize", "lang__Classinitialize",
                                            "lang__Methodinitialize", "util__Eventinitialize",
                                            "util__StringBuffinitialize"};
    for (const char *name : gui_roots) {
      ca_file *f = nullptr;
      if (ca_sym_lookup(ctx, name, &f)) parse_unless_parsed(ctx, f);
    }
    ca_gui_setup(ctx);
  }
  // main's own file is normally one of the program's files and parsed by
  // now; when the analysis lists it among the peripheral ones it is parsed
  // here, since nothing could be followed from an unparsed main.
  parse_unless_parsed(ctx, main_file);
  ca_visit(ctx, main_file, main_proc->uses);
  for (;;) {
    int before = ctx.cls.parse_count;
    for (ca_file *f = ctx.cls.file_list; f; f = f->next)
      if (f->flags & CA_Parsed)
        for (ca_proc *p = f->procs; p; p = p->next) ca_visit(ctx, f, p->uses);
    if (ctx.cls.parse_count == before) break;
  }
  if (ctx.sw.verbosity >= 2) {
    int used = 0, all = 0;
    for (ca_file *f = ctx.cls.file_list; f; f = f->next) {
      all++;
      if (f->flags & CA_Parsed) {
        used++;
        std::printf("Parsed %s as %s\n", f->path.c_str(), f->parsed_as.c_str());
      }
    }
    std::printf("used %d of %d files\n", used, all);
  }
  ca_free(ctx);
  return 0;
}

void ca_free(context &ctx) { free_lists(ctx); }

void ca_reset(context &ctx) {
  free_lists(ctx);
  ctx.cls = class_usage{};
}

ca_file *ca_files(context &ctx) { return ctx.cls.file_list; }
ca_bundle *ca_bundles(context &ctx) { return ctx.cls.bundle_list; }
int ca_parse_count(context &ctx) { return ctx.cls.parse_count; }

}  // namespace tarkc
