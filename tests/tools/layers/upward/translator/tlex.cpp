#include "compiler/ctree.h"
