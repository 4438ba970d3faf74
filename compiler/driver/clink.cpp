// The C compile and link step. Every name and path that tarkc puts on the
// command line is single-quoted for /bin/sh; the -C and -p texts stay shell
// words, as the user wrote them.
#include "compiler/driver/clink.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/driver/ccontext.h"
#include "compiler/driver/cswitch.h"
#include "platform/process.h"
#include "rt/link_line.h"
#include "support/alloc.h"
#include "support/fatal.h"

namespace tarkc {

namespace {

// Runs a command through /bin/sh -c: 0 when it ran and ended with status 0.
// A child that a signal ended has failed.
int run_shell(const char *command) {
  std::fflush(stdout);
  std::fflush(stderr);
  int status = std::system(command);
  if (status == -1) return 1;
  if (!WIFEXITED(status)) return 1;
  return WEXITSTATUS(status) == 0 ? 0 : 1;
}

[[noreturn]] void no_memory() { support::quit("out of memory"); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void add_linklib(context &ctx, char *name) {
  lib_entry *l = static_cast<lib_entry *>(support::alloc(sizeof(lib_entry)));
  l->name = name;
  *ctx.link.libs_tail = l;
  ctx.link.libs_tail = &l->next;
}

char *str_append(char *buf, size_t *cap, int count, ...) {
  va_list ap;
  va_start(ap, count);
  size_t used = std::strlen(buf);
  for (int i = 0; i < count; i++) {
    const char *s = va_arg(ap, const char *);
    size_t need = used + std::strlen(s);
    if (need >= *cap) {
      size_t ncap = *cap;
      while (need >= ncap) ncap = need < 2 * ncap ? 2 * ncap : need + 1;
      char *nb = static_cast<char *>(std::realloc(buf, ncap));
      if (nb == nullptr) {
        std::free(buf);
        va_end(ap);
        return nullptr;
      }
      buf = nb;
      *cap = ncap;
    }
    std::memcpy(buf + used, s, std::strlen(s) + 1);
    used = need;
  }
  va_end(ap);
  return buf;
}

int has_word(const char *text, const char *word) {
  size_t n = std::strlen(word);
  if (n == 0) return 0;
  for (const char *p = std::strstr(text, word); p; p = std::strstr(p + 1, word)) {
    bool before = p == text || is_blank(p[-1]);
    bool after = p[n] == '\0' || is_blank(p[n]);
    if (before && after) return 1;
  }
  return 0;
}

char *drop_opt_flags(const char *text) {
  std::string out;
  const char *p = text;
  while (*p) {
    if (*p == ' ') {
      out += *p++;
      continue;
    }
    // A word: up to a blank outside quotes.
    const char *start = p;
    while (*p && *p != ' ') {
      if (*p == '\'') {
        for (p++; *p && *p != '\''; p++) {}
        if (*p) p++;
      } else if (*p == '"') {
        for (p++; *p && *p != '"'; p++)
          if (*p == '\\' && p[1]) p++;
        if (*p) p++;
      } else {
        p++;
      }
    }
    bool opt = start[0] == '-' && start[1] == 'O' && (start == text || start[-1] == ' ');
    if (opt) {
      if (*p == ' ') p++;  // with the one blank after it
    } else {
      out.append(start, static_cast<size_t>(p - start));
    }
  }
  return support::salloc(out.c_str());
}

char *sh_quote(const char *text) {
  std::string q = "'";
  for (const char *p = text; *p; p++) {
    if (*p == '\'')
      q += "'\\''";
    else
      q += *p;
  }
  q += "'";
  return support::salloc(q.c_str());
}

char *cc_command(const context &ctx, const char *c_file, const char *exe_name) {
  const options &opt = ctx.opt;
  const char *ccomp = opt.c_compiler_given ? opt.c_compiler : " gcc";
  const char *copts = "  -std=c11 -m64 -O2 -fno-omit-frame-pointer -fno-strict-aliasing ";
  char *ccomp_own = nullptr, *copts_own = nullptr;
  if (!opt.c_optimize) {
    ccomp = ccomp_own = drop_opt_flags(ccomp);
    copts = copts_own = drop_opt_flags(copts);
  }
  std::string inc = std::string(opt.rt_root) + "/rt/include";
  std::string lib = std::string(opt.rt_root) + "/rt/lib";
  char *q_inc = sh_quote(inc.c_str()), *q_lib = sh_quote(lib.c_str());
  char *q_exe = sh_quote(exe_name), *q_c = sh_quote(c_file);
  size_t cap = 256;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (buf == nullptr) no_memory();
  buf[0] = '\0';
  buf = str_append(buf, &cap, 10, ccomp, copts,
                   "  -Wno-parentheses-equality -Wno-deprecated-non-prototype -Wno-unused-value "
                   "-Wno-return-type",
                   " ", opt.c_opts, " -I", q_inc, " -L", q_lib, " ");
  if (buf) buf = str_append(buf, &cap, 6, "-o", " ", q_exe, " ", q_c, "  -m64  ");
  for (lib_entry *l = ctx.link.libs; l && buf; l = l->next) {
    // A relative name that begins with "-" would be read as an option.
    std::string lib_name = l->name[0] == '-' ? std::string("./") + l->name : std::string(l->name);
    char *q = sh_quote(lib_name.c_str());
    buf = str_append(buf, &cap, 2, " ", q);
    std::free(q);
  }
  // The libraries that the run-time kit's archive needs, as the kit's own
  // link line names them.
  if (buf) buf = str_append(buf, &cap, 2, " ", rtkit::system_libs);
  std::free(q_inc);
  std::free(q_lib);
  std::free(q_exe);
  std::free(q_c);
  std::free(ccomp_own);
  std::free(copts_own);
  if (buf == nullptr) no_memory();
  return buf;
}

int cc_link(context &ctx, const char *c_file, const char *exe_name) {
  if (!ctx.opt.c_optimize)
    std::fputs("warning: option \"-nO\" unsupported on this platform.\n", stderr);
  char *command = cc_command(ctx, c_file, exe_name);
  if (ctx.sw.verbosity > 2) std::printf("%s\n", command);
  if (run_shell(command) != 0) {
    std::free(command);
    return 1;
  }
  bool keep_symbols = std::strstr(command, " -g ") != nullptr || ctx.opt.debug_syms;
  std::free(command);
  if (keep_symbols) return 0;
  // The executable itself is stripped; a failure keeps it as it is.
  std::string target = std::string(exe_name) + platform::EXE_SUFFIX;
  char *q = sh_quote(target.c_str());
  std::string strip = std::string("strip ") + q;
  std::free(q);
  if (run_shell(strip.c_str()) != 0)
    std::fprintf(stderr, "warning: could not strip %s\n", target.c_str());
  return 0;
}

}  // namespace tarkc
