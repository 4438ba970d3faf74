// tarkc: the optimizing compiler's program entry.
#include "compiler/cdriver.h"
#include "platform/signals.h"

int main(int argc, char **argv) { return platform::ignore_file_size_signal(), tarkc::tarkc_main(argc, argv); }
