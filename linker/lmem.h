// The linker's storage and the list of ucode files of one link.
#pragma once
#include <string>

namespace linker {

struct lfile {
  char *lf_name;  // resolved path of the ucode file; null when skipped
  char *lf_uid;   // its uid record, or null until read
  lfile *lf_link;
};

extern lfile *llfiles;

// Allocates the tables and enters "main" as global 0.
void linit();
// Frees every table, entry and list of the link.
void lmfree();
// Resolves a ucode file along IPATH and adds it to the link list.
void alsolink(const char *name);
// 1 when added, 0 when the path was already in the list.
int add_linked_file(const char *path);
// The entry at *cursor, advancing it; null at the end. A null *cursor starts
// at the head.
lfile *getlfile(lfile **cursor);
// 1 when a file read before in this link has that uid.
int lookup_linked_uid(const char *uid);
// name with the extension of its final component replaced by ext.
std::string replace_ext(const char *name, const char *ext);
// Frees the field list.
void free_fields();

}  // namespace linker
