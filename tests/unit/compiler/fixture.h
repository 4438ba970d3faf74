// A fresh compiler state for each test: switches, counts and tables.
#pragma once
#include <gtest/gtest.h>

#include "compiler/driver/ccontext.h"
#include "compiler/driver/cdiag.h"
#include "compiler/driver/clink.h"
#include "compiler/driver/cswitch.h"
#include "compiler/driver/ctrans.h"
#include "compiler/front/csym.h"
#include "compiler/front/ctree.h"
#include "support/fatal.h"

class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::progname = "tarkc";
    ctx.reset();
    tarkc::init_tables(ctx);
  }
  static char *name(const char *s) { return tarkc::intern(s); }
  tarkc::context ctx;  // the run's state that the passes are handed
};
