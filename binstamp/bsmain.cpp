// binstamp: lists the text behind every marker of a file, or stamps a new one.
//   binstamp [-D word] filename [newstring]
// -D word (or -Dword) searches for "%word->" in place of the buffer that
// names the virtual machine. The exit status is 1 after any error.
#include <cstdio>
#include <cstring>
#include <vector>

#include "binstamp/stamp.h"
#include "platform/signals.h"

namespace {

int usage(const char *prog) {
  fprintf(stderr, "usage: %s filename [newstring]\n", prog);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  platform::ignore_file_size_signal();
  const char *prog = argc > 0 ? argv[0] : "binstamp";
  std::vector<const char *> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  binstamp::stamp_state st;
  if (!args.empty() && strncmp(args[0], "-D", 2) == 0) {
    const char *word = args[0] + 2;
    size_t used = 1;
    if (*word == '\0' && args.size() > 1) {
      word = args[1];
      used = 2;
    }
    if (*word == '\0') return usage(prog);
    st.set_marker(binstamp::marker_for(word));
    fprintf(stderr, "patch pattern set to %s\n", st.marker.c_str());
    args.erase(args.begin(), args.begin() + static_cast<long>(used));
  }
  int r;
  if (args.size() == 1)
    r = binstamp::list_markers(st, args[0]);
  else if (args.size() == 2)
    r = binstamp::patch_markers(st, args[0], args[1]);
  else
    return usage(prog);
  return r < 0 || st.error ? 1 : 0;
}
