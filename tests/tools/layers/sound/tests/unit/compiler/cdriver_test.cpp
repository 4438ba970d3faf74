#include "compiler/cdriver.h"
