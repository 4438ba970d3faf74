#include "vm/values/descrip.h"
// #include "compiler/cdriver.h" is no include
