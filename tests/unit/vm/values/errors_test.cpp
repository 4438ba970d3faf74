// Run-time errors: failure under &error, the report and its log, the exit
// status, the fatal and start-up ends.
#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/errors.h"
#include "vm/values/seams.h"
#include "vm/values/vmexit.h"

namespace {

// A fake code area with a line table and a file table, so that an
// instruction address has a file and a line.
struct FakeCode {
  // Offsets in the two tables count from the start of this array. The 64 bytes are not read as
  // instructions here; the fixture uses them just for their addresses.
  alignas(8) char code[64];
  struct {
    int64_t off;
    uint32_t line;
    uint32_t zero;
  } lines[2] = {{0, 7, 0}, {16, 9 | (3u << 21), 0}};
  struct {
    int64_t off;
    // An offset into strings, not a pointer, so 0 names "prog.trk".
    int64_t name;
  } files[1] = {{0, 0}};
  char strings[16] = "prog.trk";
};

}  // namespace

// Points the root program at a FakeCode, so that the tests can predict file and line in a report.
// A test begins outside any procedure and gets "in startup code" until it calls enter_procedure.
class ErrTest : public VmTest {
 protected:
  // The program state keeps raw pointers into this member, so it has to live as long as the test
  // does.
  FakeCode fc;
  // Only its address matters: a non-null pfp is what marks a procedure as running.
  word frame[12];

  // The base set-up has to come first, because the lines after it write through root_program.
  void SetUp() override {
    VmTest::SetUp();
    // A log name left here, or VLOG in the environment, would add the "Complete error traceback"
    // line to standard error and break the exact comparisons.
    errlog_name = nullptr;
    // With the core dump switch on, a reported error ends in SIGABRT instead of the exit status 1
    // that EXPECT_REPORT demands.
    core_dump_on = 0;
    unsetenv("VLOG");
    program_state *p = root_program;
    p->code = fc.code;
    p->records = fc.code + sizeof fc.code;
    p->ilines = reinterpret_cast<char *>(fc.lines);
    // The end pointers are one past the last entry, here past two lines and, below, past one file.
    p->elines = reinterpret_cast<char *>(fc.lines + 2);
    p->filenms = reinterpret_cast<char *>(fc.files);
    p->efilenms = reinterpret_cast<char *>(fc.files + 1);
    p->strcons = fc.strings;
  }
  // Makes a procedure "run" at line 9 of prog.trk.
  void enter_procedure() {
    co->pfp = frame;
    co->ipc = reinterpret_cast<word *>(fc.code + 20);
  }
  // Sets how many errors may still become failure. With 2, the first error leaves 1, the second
  // leaves 0 and the third is reported.
  void set_error_keyword(int64_t n) { root_program->kywd_err = mk_int(n); }
};

// Runs stmt in a child with standard error going to a file; the child must
// exit with status 1; then compares what it wrote.
#define EXPECT_REPORT(stmt, expected)                         \
  do {                                                        \
    std::string out_ = temp_path("stderr");                   \
    EXPECT_EXIT(                                              \
        {                                                     \
          if (!freopen(out_.c_str(), "w", stderr)) _exit(99); \
          stmt;                                               \
        },                                                    \
        ::testing::ExitedWithCode(1), "");                    \
    EXPECT_EQ(slurp(out_), expected);                         \
    remove(out_.c_str());                                     \
  } while (0)

// The first two calls to err_msg return to the test, which can therefore look at the thread state
// in this process. The third would end it and so runs in a child.
TEST_F(ErrTest, ErrorBecomesFailureWhileErrorIsSet) {
  enter_procedure();
  set_error_keyword(2);
  descrip v = mk_int(3);
  err_msg(101, &v);
  EXPECT_EQ(root_program->kywd_err.vword.integr, 1);
  EXPECT_EQ(roottstate.k_errornumber, 101);
  EXPECT_EQ(text(roottstate.k_errortext), "integer expected or out of range");
  EXPECT_EQ(roottstate.have_errval, 1);
  EXPECT_EQ(roottstate.k_errorvalue.vword.integr, 3);
  // A null value has to clear have_errval, or the 3 from the first error would pass for the
  // offending value of the second.
  err_msg(102, nullptr);
  EXPECT_EQ(root_program->kywd_err.vword.integr, 0);
  EXPECT_EQ(roottstate.k_errornumber, 102);
  EXPECT_EQ(roottstate.have_errval, 0);
  // This flag goes up even though both errors became failure. It later decides whether c_exit
  // hands back to a parent program.
  EXPECT_EQ(err_occurred, 1);
  // The third is reported.
  EXPECT_REPORT(err_msg(103, nullptr),
                "\nRun-time error 103\nFile prog.trk; Line 9\nstring expected\nTraceback:\n");
}

TEST_F(ErrTest, OutsideAProcedureErrorIsAlwaysReported) {
  set_error_keyword(5);
  // The count of 5 is not consulted when no procedure is running. Such a report also has no file
  // line and no traceback heading.
  EXPECT_REPORT(err_msg_int(205, 5),
                "\nRun-time error 205 in startup code\ninvalid value\noffending value: 5\n");
}

TEST_F(ErrTest, ReportInsideAProcedure) {
  enter_procedure();
  descrip v = str("abc");
  // A string value is shown in quotes, while integers in the other reports stand bare.
  EXPECT_REPORT(err_msg(101, &v),
                "\nRun-time error 101\nFile prog.trk; Line 9\ninteger expected or out of range\n"
                "offending value: \"abc\"\nTraceback:\n");
}

TEST_F(ErrTest, PendingErrorIsRaisedWithNumberZero) {
  // With avail at limit the region has no room, and the failing hook on the next line denies a new
  // one. So new_cset returns null and leaves 307 pending for err_msg(0) to pick up.
  blks()->avail = blks()->limit;
  region_area_malloc = [](size_t) -> void * { return nullptr; };
  ASSERT_EQ(new_cset(), nullptr);
  // Put back at once, so that the shortage hits new_cset alone and not the reports that follow.
  region_area_malloc = malloc;
  EXPECT_REPORT(err_msg(0, nullptr),
                "\nRun-time error 307 in startup code\ninadequate space in block region\n");
  // The first report consumed the pending number in its child. In this process it is still
  // pending, so the same error can be raised again inside a procedure.
  enter_procedure();
  EXPECT_REPORT(err_msg(0, nullptr),
                "\nRun-time error 307\nFile prog.trk; Line 9\ninadequate space in block "
                "region\nTraceback:\n");
}

TEST_F(ErrTest, UnknownNumberHasAnEmptyText) {
  // The line for the text is printed even when the text is empty, which gives the second newline
  // at the end.
  EXPECT_REPORT(err_msg(320, nullptr), "\nRun-time error 320 in startup code\n\n");
}

TEST_F(ErrTest, SystemErrorLineFrom1000Up) {
  // errno is set inside the child, immediately before the call, so that nothing in between can
  // change it. The extra parentheses keep the comma expression a single macro argument.
  EXPECT_REPORT((errno = ENOENT, err_msg(1050, nullptr)),
                "\nRun-time error 1050 in startup code\ncommand not found\n"
                "system error (errno 2): \"No such file or directory\"\n");
  // The same errno is ignored for 205, because the number is below 1000.
  EXPECT_REPORT((errno = ENOENT, err_msg(205, nullptr)),
                "\nRun-time error 205 in startup code\ninvalid value\n");
}

TEST_F(ErrTest, ReportIsAppendedToTheLog) {
  std::string log = temp_path("vlog");
  {
    // Existing content shows that the log is appended to: "earlier" must still be there after the
    // report.
    FILE *f = fopen(log.c_str(), "w");
    fputs("earlier\n", f);
    fclose(f);
  }
  enter_procedure();
  descrip v = mk_int(12);
  // VLOG is set in the child, so this process keeps its clean environment and the next report has
  // to set it again.
  EXPECT_REPORT(
      (setenv("VLOG", log.c_str(), 1), err_msg(102, &v)),
      "\nRun-time error 102\nFile prog.trk; Line 9\nnumeric expected\noffending value: 12\n"
      "Traceback:\nComplete error traceback written to " +
          log + "\n\n");
  // The log copy differs from standard error in two ways: it has no leading newline and it lacks
  // the line that names the log.
  EXPECT_EQ(slurp(log),
            "earlier\nRun-time error 102\nFile prog.trk; Line 9\nnumeric expected\noffending "
            "value: 12\nTraceback:\n");
  // With the old log gone, a report written to VLOG by mistake in the next step would show up as
  // new content.
  remove(log.c_str());

  // -L wins over VLOG.
  std::string named = temp_path("dashL");
  EXPECT_REPORT((setenv("VLOG", log.c_str(), 1), errlog_name = const_cast<char *>(named.c_str()),
                 err_msg(102, nullptr)),
                "\nRun-time error 102\nFile prog.trk; Line 9\nnumeric expected\nTraceback:\n"
                "Complete error traceback written to " +
                    named + "\n\n");
  EXPECT_EQ(slurp(named),
            "Run-time error 102\nFile prog.trk; Line 9\nnumeric expected\nTraceback:\n");
  EXPECT_EQ(slurp(log), "") << "VLOG untouched";
  remove(named.c_str());
}

TEST_F(ErrTest, EmptyVlogWritesNoLog) {
  enter_procedure();
  // An empty VLOG counts as no log at all: neither a file nor the closing line that names one is
  // expected.
  EXPECT_REPORT((setenv("VLOG", "", 1), err_msg(102, nullptr)),
                "\nRun-time error 102\nFile prog.trk; Line 9\nnumeric expected\nTraceback:\n");
}

TEST_F(ErrTest, LogIsOpenedButNotWrittenForFailure) {
  std::string log = temp_path("faillog");
  // This time the variable is set in the test process itself, because the error becomes failure
  // and err_msg returns here.
  setenv("VLOG", log.c_str(), 1);
  enter_procedure();
  set_error_keyword(1);
  err_msg(101, nullptr);
  unsetenv("VLOG");
  // slurp also gives an empty string for a file that does not exist, as the previous log test
  // relies on, so existence needs a check of its own.
  FILE *f = fopen(log.c_str(), "r");
  EXPECT_NE(f, nullptr) << "opened for appending";
  if (f) fclose(f);
  EXPECT_EQ(slurp(log), "");
  remove(log.c_str());
}

TEST_F(ErrTest, TarkcoreAborts) {
  // TARKCORE takes effect through init_error_switches, not through err_msg, so the child has to
  // set the variable first and then read the switches. The end is then SIGABRT, not exit status 1.
  EXPECT_EXIT(
      {
        setenv("TARKCORE", "1", 1);
        init_error_switches();
        if (!freopen("/dev/null", "w", stderr)) _exit(99);
        err_msg(101, nullptr);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // Runs in the test process, where the child's setenv had no effect, and checks that reading the
  // switches without the variable leaves the dump off.
  unsetenv("TARKCORE");
  init_error_switches();
  EXPECT_EQ(core_dump_on, 0);
}

TEST_F(ErrTest, FatalErrorIgnoresErrorKeyword) {
  enter_procedure();
  set_error_keyword(10);
  // Ten errors could still become failure, yet fatalerr reports at once with the layout of an
  // ordinary run-time error.
  EXPECT_REPORT(fatalerr(205, nullptr),
                "\nRun-time error 205\nFile prog.trk; Line 9\ninvalid value\nTraceback:\n");
}

TEST_F(ErrTest, InternalFaultsAndStartupErrors) {
  // These reports have no leading newline, no error number and no traceback heading, unlike those
  // of err_msg.
  EXPECT_REPORT(syserr("bad thing"), "System error in startup code\nbad thing\n");
  enter_procedure();
  EXPECT_REPORT(syserr("bad thing"), "System error at line 9 in prog.trk\nbad thing\n");
  EXPECT_REPORT(err(), "System error at line 9 in prog.trk\ncall to 'err'\n\n");
  // A procedure is running by now, but startup_error still says "in startup code". A null file
  // name drops the "name: " prefix.
  EXPECT_REPORT(startup_error(nullptr, "qcode file too large"),
                "error in startup code\nqcode file too large\n");
  EXPECT_REPORT(startup_error("x.q", "cannot open"), "error in startup code\nx.q: cannot open\n");
}

TEST_F(ErrTest, CExitEndsWithTheStatus) {
  EXPECT_EXIT(c_exit(3), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(c_exit(0), ::testing::ExitedWithCode(0), "");
}

// Several threads of one program count &error down together; no count is
// lost.
TEST_F(ErrTest, ErrorCountdownIsAtomic) {
  constexpr int Threads = 4, Each = 2000;
  // 4 threads times 2000 errors plus 1 is 8001, so the count stays positive throughout. At zero an
  // error would be reported and end the whole test process.
  set_error_keyword(Threads * Each + 1);
  // Cleared so that each worker uses the state it stores in curtstate, and set back after the join
  // for the code that runs on this thread.
  global_curtstate = nullptr;
  std::vector<std::thread> workers;
  for (int i = 0; i < Threads; i++) {
    workers.emplace_back([this] {
      // Every worker has its own thread state and co-expression, so the error number, text and
      // value go to separate places and the &error count is what they contend for.
      threadstate ts;
      memset(&ts, 0, sizeof ts);
      reset_threadstate(&ts);
      b_coexpr c;
      memset(&c, 0, sizeof c);
      // Without a procedure frame err_msg would report the error instead of counting down.
      c.pfp = frame;
      ts.c = &c;
      curtstate = &ts;
      for (int k = 0; k < Each; k++) err_msg(101, nullptr);
      // Cleared before ts goes out of scope, so that no pointer to a dead local remains.
      curtstate = nullptr;
    });
  }
  for (auto &w : workers) w.join();
  global_curtstate = &roottstate;
  // 8001 minus 8000 errors leaves 1; a lost decrement would leave more.
  EXPECT_EQ(root_program->kywd_err.vword.integr, 1);
}

TEST_F(ErrTest, QuietSetters) {
  // These setters fill in the error keywords without touching &error and without reporting. Even a
  // number missing from the table, 999, is accepted and gives an empty text.
  set_errnum(214);
  EXPECT_EQ(roottstate.k_errornumber, 214);
  EXPECT_EQ(text(roottstate.k_errortext), "input/output error");
  set_errnum(999);
  EXPECT_EQ(text(roottstate.k_errortext), "");
  set_errnum_val(1045, "rwx!");
  EXPECT_EQ(roottstate.k_errornumber, 1045);
  EXPECT_EQ(text(roottstate.k_errorvalue), "rwx!");
  EXPECT_EQ(roottstate.have_errval, 1);
  set_syserror(0);
  EXPECT_EQ(roottstate.k_errno.vword.integr, 0);
  EXPECT_EQ(text(roottstate.k_errortext), "Success");
  set_syserror(ENOENT);
  EXPECT_EQ(roottstate.k_errno.vword.integr, ENOENT);
  // Reads the bytes up to the NUL rather than by the descriptor's length.
  EXPECT_EQ(std::string(str_loc(roottstate.k_errortext)), "No such file or directory");
  EXPECT_EQ(roottstate.k_errornumber, 1045) << "set_syserror leaves &errornumber";
}

TEST(ErrorTable, HasItsRowsInOrder) {
  int rows = 0, last = 0;
  // The table ends at a row whose number is not positive. Strictly rising numbers also rule out
  // duplicates, and the end row is not among the 128.
  for (const error_row *r = error_table; r->number > 0; r++, rows++) {
    EXPECT_GT(r->number, last);
    last = r->number;
  }
  EXPECT_EQ(rows, 128);
  EXPECT_STREQ(error_text(117), "missing main procedure");
  EXPECT_STREQ(error_text(1310), "bad socket attribute");
  EXPECT_STREQ(error_text(0), "");
}

namespace {
// Globals, because the hook is a plain function pointer and cannot carry state of its own.
int monitor_calls, monitor_code;
void fake_monitor(int code) {
  monitor_calls++;
  monitor_code = code;
}
}  // namespace

TEST_F(ErrTest, MonitorHearsOfTheErrorFirst) {
  // A zeroed state is enough as the monitoring program: err_msg leaves the event value in it, and
  // the hook hears just the code.
  program_state parent{};
  root_program->parent = &parent;
  b_cset *mask = new_cset();
  // Event 69 is bit 5 of word 2, since 69 >> 5 is 2 and 69 & 31 is 5.
  mask->member_bits[69 >> 5] |= 1u << (69 & 31);
  root_program->eventmask = mk_blk(D_Cset, reinterpret_cast<block *>(mask));
  vm_seams.signal_monitor = fake_monitor;
  monitor_calls = 0;
  enter_procedure();
  // One permitted failure lets err_msg return, so the monitor's data can be checked in this
  // process.
  set_error_keyword(1);
  err_msg(113, nullptr);
  EXPECT_EQ(monitor_calls, 1);
  EXPECT_EQ(monitor_code, 69);
  EXPECT_EQ(parent.eventval.dword, D_Integer);
  EXPECT_EQ(parent.eventval.vword.integr, 113);
  EXPECT_EQ(root_program->kywd_err.vword.integr, 0) << "then it became failure";
  // An event the mask does not hold is not reported.
  root_program->kywd_err = mk_int(1);
  mask->member_bits[69 >> 5] = 0;
  err_msg(113, nullptr);
  EXPECT_EQ(monitor_calls, 1);
  vm_seams.signal_monitor = nullptr;
  // parent is a local, so the link has to go before the test returns.
  root_program->parent = nullptr;
}

TEST_F(ErrTest, TerminationDump) {
  std::string out = temp_path("dump");
  // EXPECT_REPORT cannot serve here because it insists on status 1. Both k_dump and
  // program_started are set before the exit, and the 4 in parentheses in the dump is co->size.
  EXPECT_EXIT(
      {
        if (!freopen(out.c_str(), "w", stderr)) _exit(99);
        k_dump = mk_int(1);
        program_started = 1;
        co->size = 4;
        c_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp(out), "\nTermination dump:\n\nco-expression #1(4)\n");
  remove(out.c_str());
}

TEST_F(ErrTest, LoadedProgramHandsBackInsteadOfEnding) {
  program_state parent{};
  root_program->parent = &parent;
  vm_seams.hand_back = [](program_state *) { fputs("handed back\n", stderr); };
  // err_occurred is cleared first because an earlier error would suppress the hand-back. The fake
  // hook returns, after which the child still ends with status 1, as the macro requires.
  EXPECT_REPORT((err_occurred = 0, c_exit(1)), "handed back\n");
  // After a run-time error anywhere the process ends without handing back.
  EXPECT_EXIT(
      {
        if (!freopen("/dev/null", "w", stderr)) _exit(99);
        err_occurred = 1;
        c_exit(5);
      },
      ::testing::ExitedWithCode(5), "");
  vm_seams.hand_back = nullptr;
  root_program->parent = nullptr;
}

TEST_F(ErrTest, RegionSetUpFailuresAreStartupErrors) {
  // Fresh region records, so that nothing already set up is overwritten.
  static heap_region sr, br;
  sr = heap_region{};
  br = heap_region{};
  sr.capacity = br.capacity = 100000;
  root_program->stringregion = &sr;
  root_program->blockregion = &br;
  // 0x100000000 is one more than a 32-bit number can hold. It is refused before any memory is
  // asked for.
  EXPECT_REPORT(region_init(0x100000000ULL, root_program),
                "error in startup code\nqcode file too large\n");
  EXPECT_REPORT((
                    region_area_malloc = [](size_t) -> void * { return nullptr; },
                    region_init(0, root_program)),
                "error in startup code\ninsufficient memory for string region\n");
  // Static, so that the lambda can use it without a capture and still convert to a function
  // pointer. Failing the second request shows that the string region is obtained first, with one
  // request, and the block region next.
  static int calls;
  calls = 0;
  EXPECT_REPORT((
                    region_area_malloc = [](size_t n) -> void * {
                      return ++calls == 2 ? nullptr : malloc(n);
                    },
                    region_init(0, root_program)),
                "error in startup code\ninsufficient memory for block region\n");
  // The real regions go back before tear-down, since sr and br were stand-alone records for this
  // test.
  root_program->stringregion = strs();
  root_program->blockregion = blks();
}
