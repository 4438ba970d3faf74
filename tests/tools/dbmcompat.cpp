// dbmcompat NAME get KEY | NAME put KEY VALUE: reads or writes a dbm
// database through gdbm's ndbm-compatible layer, as another program would
// (the layer checks NAME.dir before it opens NAME.pag). A key or value may
// hold \0 for a NUL byte. get prints the value and a newline, or "absent".
#include <fcntl.h>
extern "C" {
#include <gdbm-ndbm.h>
}

#include <cstdio>
#include <cstring>
#include <string>

static std::string unescape(const char *s) {
  std::string r;
  for (; *s; s++) {
    if (s[0] == '\\' && s[1] == '0') {
      r += '\0';
      s++;
    } else {
      r += *s;
    }
  }
  return r;
}

int main(int argc, char **argv) {
  if (argc < 4 || (std::strcmp(argv[2], "put") == 0 && argc < 5)) {
    std::fprintf(stderr, "usage: dbmcompat NAME get KEY | NAME put KEY VALUE\n");
    return 2;
  }
  bool put = std::strcmp(argv[2], "put") == 0;
  DBM *db = dbm_open(argv[1], put ? O_RDWR | O_CREAT : O_RDONLY, 0666);
  if (db == nullptr) {
    std::perror("dbm_open");
    return 1;
  }
  std::string k = unescape(argv[3]);
  datum key{k.data(), static_cast<int>(k.size())};
  int rc = 0;
  if (put) {
    std::string v = unescape(argv[4]);
    datum val{v.data(), static_cast<int>(v.size())};
    rc = dbm_store(db, key, val, DBM_REPLACE) == 0 ? 0 : 1;
  } else {
    datum v = dbm_fetch(db, key);
    if (v.dptr == nullptr) {
      std::puts("absent");
    } else {
      for (int i = 0; i < v.dsize; i++) {
        if (v.dptr[i] == '\0')
          std::fputs("\\0", stdout);
        else
          std::putchar(v.dptr[i]);
      }
      std::putchar('\n');
    }
  }
  dbm_close(db);
  return rc;
}
