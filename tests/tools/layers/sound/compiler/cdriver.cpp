#include "compiler/cdriver.h"
#include "translator/tparse.h"
