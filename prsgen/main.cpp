// prsgen: reads a grammar and writes an LALR(1) parser for it.
#include "prsgen/driver.h"

int main(int argc, char **argv) { return prsgen::run(argc, argv); }
