// A fresh compiler state for each test: switches, counts and tables.
#pragma once
#include <gtest/gtest.h>

#include "compiler/cdiag.h"
#include "compiler/clink.h"
#include "compiler/csym.h"
#include "compiler/cswitch.h"
#include "compiler/ctrans.h"
#include "compiler/ctree.h"
#include "support/fatal.h"

class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::progname = "tarkc";
    tarkc::reset_switches();
    tarkc::reset_counts();
    tarkc::reset_translation();
    tarkc::reset_linklibs();
    tarkc::init_tables();
  }
  static char *name(const char *s) { return tarkc::intern(s); }
};
