/* The names of the run-time that C++ cannot spell. */
#include "rt.h"

struct descrip nullptr = {F_Ptr | F_Nqual, {0}};
