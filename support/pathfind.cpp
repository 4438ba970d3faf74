// Searching for files: search lists (IPATH, LPATH), PATH, the running
// program's own location, the stamped installation root.
#include "support/pathfind.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/alloc.h"
#include "support/fatal.h"
#include "support/filepart.h"
#include "support/markers.h"

namespace support {

char *vetted_PathSep = nullptr;

namespace {

constexpr int PATHBUF = PATH_MAX + 1;  // room for any path the system takes

// A strdup copy of the list vetted last, compared by content, so the caller may change or free its
// own list.
char *last_vetted_path = nullptr;
// Search lists are split on blanks, semicolons and colons alike; a directory
// whose name holds one of them is written in double quotes.
char sep_all[] = " ;:";

bool is_abs(const char *s) { return s[0] == '/'; }

bool ends_in_sep(const std::string &s) { return !s.empty() && s.back() == '/'; }

// Copies text into dest when it fits in size bytes with its NUL.
bool put(char *dest, int size, const std::string &text) {
  // The NUL needs a place too: size 4 takes "abc" but refuses "abcd". A refusal leaves dest as it
  // was, so callers clear it or pass over the candidate.
  if (size <= 0 || text.size() >= static_cast<size_t>(size)) return false;
  memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

void clear(char *dest, int size) {
  if (dest != nullptr && size > 0) dest[0] = '\0';
}

// The entries of a ":"-separated list such as PATH.
std::vector<std::string> split_colons(const std::string &list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t colon = list.find(':', start);
    // Empty entries are kept, so "a::b" gives "a", "" and "b", and an empty list gives one empty
    // entry; the callers decide what an empty entry means.
    out.push_back(
        list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// text appended, in double quotes when it holds a blank.
void quote_append(std::string &dest, const char *text) {
  bool blank = strchr(text, ' ') != nullptr;
  if (blank) dest += '"';
  dest += text;
  if (blank) dest += '"';
}

}  // namespace

char *vet_the_PathSep(const char *list) {
  if (list == nullptr) list = ";";
  vetted_PathSep = sep_all;
  free(last_vetted_path);
  last_vetted_path = strdup(list);
  return vetted_PathSep;
}

char *pathfind(char *dest, const char *list, const char *name, const char *ext) {
  makename(dest, nullptr, name, ext);
  if (platform::can_read_file(dest)) return dest;
  if (list == nullptr) list = ";";
  if (vetted_PathSep == nullptr || last_vetted_path == nullptr ||
      strcmp(last_vetted_path, list) != 0)
    vet_the_PathSep(list);
  const char *seps = vetted_PathSep;

  // Length of what follows the directory in every candidate.
  fileparts *fp = fparse(name);
  size_t tail = strlen(fp->name) + strlen(ext ? ext : fp->ext);

  const char *p = list;
  while (*p) {
    while (*p && strchr(seps, *p)) p++;
    if (*p == '\0') break;
    std::string entry;
    // A quoted entry runs to the next quote, or to the end of list when none follows, and
    // separators inside it are kept: "/my dir":/lib gives /my dir/ and then /lib/.
    if (*p == '"') {
      const char *close = strchr(p + 1, '"');
      const char *stop = close ? close : p + strlen(p);
      entry.assign(p + 1, stop);
      p = close ? close + 1 : stop;
    } else {
      const char *stop = p;
      while (*stop && !strchr(seps, *stop)) stop++;
      entry.assign(p, stop);
      p = stop;
    }
    if (!entry.empty() && !ends_in_sep(entry)) entry += '/';
    // An entry that would make too long a name cannot hold the file.
    if (entry.size() + tail >= 1023) continue;
    makename(dest, entry.c_str(), name, ext);
    if (platform::can_read_file(dest)) return dest;
  }
  // dest is not cleared: it still holds the last name tried, so callers must go by the null
  // answer.
  return nullptr;
}

int pathFind(const char *name, char *dest, int size) {
  if (size <= 0) return 0;
  dest[0] = '\0';
  if (name == nullptr || *name == '\0') return 0;
  if (is_abs(name)) {
    // An absolute name is found where it says or not at all.
    if (platform::path_kind(name) != 0 && put(dest, size, name)) return 1;
    clear(dest, size);
    return 0;
  }

  std::optional<std::string> path = platform::env_get("PATH");
  // An unset PATH leaves only the current directory to search, while an empty one is replaced by
  // the platform's default.
  if (path && path->empty()) path = platform::default_path();

  std::string cwd;
  if (!platform::current_dir(cwd)) return 0;
  std::string here = cwd;
  if (!ends_in_sep(here)) here += '/';
  here += name;
  // Any nonzero kind is accepted here and for an absolute name, but a PATH candidate must be of
  // kind 1.
  if (put(dest, size, here) && platform::path_kind(dest) != 0) return 1;

  if (path) {
    size_t namelen = strlen(name);
    for (const std::string &entry : split_colons(*path)) {
      // Empty entries are skipped, since the current directory was tried above. The 2 covers the
      // added slash and the NUL.
      if (entry.empty() || entry.size() + namelen + 2 >= static_cast<size_t>(size)) continue;
      std::string cand = entry;
      if (!ends_in_sep(cand)) cand += '/';
      cand += name;
      if (put(dest, size, cand) && platform::path_kind(dest) == 1) return 1;
    }
  }
  clear(dest, size);
  return 0;
}

int pathOpenHandle(const char *name, const char *mode) {
  if (name == nullptr || mode == nullptr || *name == '\0') return -1;
  std::vector<char> buf(PATHBUF);
  const char *path = name;
  if (strchr(name, '/') == nullptr) {
    if (!pathFind(name, buf.data(), PATHBUF)) return -1;
    path = buf.data();
  }
  bool plus = strchr(mode, '+') != nullptr;
  platform::open_mode how = plus             ? platform::open_mode::read_write
                            : mode[0] == 'r' ? platform::open_mode::read
                                             : platform::open_mode::write;
  return platform::open_existing(path, how);
}

FILE *pathOpen(const char *name, const char *mode) {
  if (mode == nullptr) return nullptr;
  std::vector<char> buf(PATHBUF);
  // findexe answers an absolute path, which holds a slash, so pathOpenHandle opens exactly that
  // file and does not search again.
  if (findexe(name, buf.data(), PATHBUF) == nullptr) return nullptr;
  int fd = pathOpenHandle(buf.data(), mode);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  // On success the stream owns fd and fclose closes it; when fdopen fails, fd must be closed here
  // or it leaks.
  if (f == nullptr) close(fd);
  return f;
}

char *findonpath(const char *name, char *dest, int size) {
  if (dest == nullptr || size <= 0) return nullptr;
  dest[0] = '\0';
  if (name == nullptr || *name == '\0') return nullptr;
  std::optional<std::string> path = platform::env_get("PATH");
  // An unset or empty PATH means the current directory, and so does an empty entry within it.
  std::string list = path && !path->empty() ? *path : std::string(".");
  size_t suffix = strlen(platform::EXE_SUFFIX);
  for (std::string entry : split_colons(list)) {
    if (entry.empty()) entry = ".";
    std::string cand = entry;
    if (!ends_in_sep(cand)) cand += '/';
    cand += name;
    // A directory too long for dest is passed over.
    if (cand.size() + suffix >= static_cast<size_t>(size)) continue;
    put(dest, size, cand);
    if (platform::file_exists(dest)) return dest;
    if (suffix > 0) {
      cand += platform::EXE_SUFFIX;
      put(dest, size, cand);
      if (platform::file_exists(dest)) return dest;
    }
  }
  dest[0] = '\0';
  return nullptr;
}

char *findexe(const char *name, char *dest, int size) {
  if (name == nullptr || *name == '\0' || dest == nullptr || size <= 0) return nullptr;
  if (strlen(name) >= static_cast<size_t>(size)) return nullptr;
  // A name with a slash skips the PATH search. One not found there is used as it is, so a non-null
  // answer does not prove that the file exists: "prog" missing from PATH in /home/u becomes
  // /home/u/prog.
  if (strchr(name, '/') != nullptr || findonpath(name, dest, size) == nullptr)
    put(dest, size, name);
  if (!is_abs(dest)) {
    std::string cwd;
    if (!platform::current_dir(cwd)) return nullptr;
    std::string full = cwd + "/" + dest;
    if (!put(dest, size, full)) return nullptr;
  }
  canonize(dest);
  return dest;
}

namespace {
// Set once under baseloc_lock and kept for the life of the process, so argv0 no longer affects the
// location after the first success.
char *baseloc = nullptr;  // full path of the running program, found on first use
std::mutex baseloc_lock;
}  // namespace

char *relfile(const char *argv0, const char *rel) {
  if (rel == nullptr) rel = "";
  std::lock_guard<std::mutex> hold(baseloc_lock);
  if (baseloc == nullptr) {
    std::vector<char> buf(PATHBUF);
    // findexe answers null for a null, empty or overlong argv0, among other failures; the
    // platform's own answer is then used.
    if (findexe(argv0, buf.data(), PATHBUF) != nullptr) {
      baseloc = salloc(buf.data());
    } else {
      std::string self = platform::self_exe_path();
      if (self.empty()) {
        fprintf(stderr, "cannot find location of %s\n", argv0 ? argv0 : "");
        remove_partial_files();
        exit(1);
      }
      baseloc = salloc(self.c_str());
    }
  }
  size_t rlen = strlen(rel);
  // The 2 leaves room for the NUL and for the slash that may be added below.
  if (strlen(baseloc) + rlen + 2 > static_cast<size_t>(PATHBUF)) {
    fprintf(stderr, "location of %s is too long\n", argv0 ? argv0 : "");
    remove_partial_files();
    exit(1);
  }
  // The program's file name counts as a directory step: /opt/q/bin/prog with /../../qlib/lib
  // becomes /opt/q/qlib/lib, the two ".." steps cancelling prog and bin.
  std::string path = std::string(baseloc) + rel;
  canonize(path.data());
  // canonize works inside the string's buffer, so the string's own length must be cut back to the
  // NUL before anything is appended.
  path.resize(strlen(path.c_str()));
  if (rlen > 0 && rel[rlen - 1] == '/') path += '/';
  return salloc(path.c_str());
}

char *velrootfile(const char *argv0, const char *rel) {
  if (rel == nullptr) rel = "";
  const char *root = stamped_value(velroot);
  if (root == nullptr) return relfile(argv0, rel);
  // Every relative path given here begins with two ".." steps ("/../..").
  size_t rlen = strlen(rel);
  // Those two steps are six characters, and the stamped root replaces them: root /opt/q with
  // /../../qlib/lib gives /opt/q/qlib/lib. A rel shorter than six leaves the bare root.
  const char *rest = rel + (rlen < 6 ? rlen : 6);
  size_t n = strlen(root) + strlen(rest) + 1;
  char *out = static_cast<char *>(malloc(n));
  if (out == nullptr) {
    fputs("out of memory\n", stderr);
    remove_partial_files();
    exit(1);
  }
  strcpy(out, root);
  strcat(out, rest);
  return out;
}

void quotestrcat(char *dest, const char *text) {
  if (dest == nullptr || text == nullptr) return;
  // dest must already hold a NUL-terminated string and have room for text, two quotes and the NUL;
  // the caller sees to that.
  bool blank = strchr(text, ' ') != nullptr;
  if (blank) strcat(dest, "\"");
  strcat(dest, text);
  if (blank) strcat(dest, "\"");
}

char *libpath(const char *argv0, const char *name) {
  std::string list;
  std::optional<std::string> value = name ? platform::env_get(name) : std::nullopt;
  // The variable's own directories come first, and pathfind answers the first match, so they win
  // over the installation's. A set but empty variable stays empty and is not replaced by ".".
  list = value ? *value : std::string(".");
  auto add = [&](const char *rel) {
    char *dir = velrootfile(argv0, rel);
    quote_append(list, dir);
    free(dir);
  };
  if (name != nullptr && strcmp(name, "IPATH") == 0) {
    list += ';';
    add("/../../qlib/lib");
  } else if (name != nullptr && strcmp(name, "LPATH") == 0) {
    list += ';';
    add("/../../qlib/mincl");
    list += ';';
    add("/../../qlib/gincl");
    list += ';';
    add("/../../qlib/incl");
  }
  static const char *const common[] = {"/../../vel/lib",    "/../../vel/gui", "/../../vel/xml",
                                       "/../../vel/parser", "/../../vel/3d",  "/../../plugins/lib"};
  for (const char *rel : common) {
    list += ';';
    add(rel);
  }
  return salloc(list.c_str());
}

char *getenv_var(const char *name) {
  std::optional<std::string> value = platform::env_get(name);
  // A caller cannot tell an empty variable from an unset one or from a failed malloc.
  if (!value || value->empty()) return nullptr;
  char *copy = static_cast<char *>(malloc(value->size() + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, value->c_str(), value->size() + 1);
  return copy;
}

int get_CCompiler(char *buf) {
  sprintf(buf, "CCompiler gcc %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
  return 1;
}

int get_arch(char *buf) {
  // The text is fixed, "Arch x86_64", and takes 12 bytes with its NUL.
  sprintf(buf, "Arch %s_%d", "x86", 64);
  return 1;
}

}  // namespace support
