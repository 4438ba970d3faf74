// tarkc: the optimizing compiler's program entry.
#include "compiler/cdriver.h"

int main(int argc, char **argv) { return tarkc::tarkc_main(argc, argv); }
