// Run-time errors: err_msg, the error table, the quiet setters.
#include "vm/values/errors.h"

#include <netdb.h>
#include <zlib.h>

#include <optional>
#include <string>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "vm/values/events.h"
#include "vm/values/image.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtsupport.h"
#include "vm/values/seams.h"
#include "vm/values/vmexit.h"

extern "C" {

// Each row of the table macro becomes one initialiser. The added row numbered 0 ends the scan in
// error_text, and the assertion below counts it.
#define VELMAR_ERROR_ROW(n, text) {n, text},
const error_row error_table[] = {VELMAR_ERROR_TABLE(VELMAR_ERROR_ROW){0, ""}};
#undef VELMAR_ERROR_ROW
static_assert(sizeof(error_table) / sizeof(error_table[0]) == error_table_rows + 1);

// Allows err_msg to turn errors into failure while &error is not zero.
int err_conv = 1;
// Gates both the traceback and the abort of a fatal error.
int debug_info = 1;
char *errlog_name = nullptr;
int err_occurred = 0;
int core_dump_on = 0;

// An unknown number gives an empty text, not null, so callers may take its length directly.
const char *error_text(int n) {
  for (const error_row *r = error_table; r->number > 0; r++)
    if (r->number == n) return r->text;
  return "";
}

// Environment reads copy the value per call (under the platform layer's
// environment lock): nothing is shared between threads or overwritten by
// the next read.
char *vm_getenv_copy(const char *name) {
  std::optional<std::string> v = platform::env_get(name);
  // A variable set to the empty string counts as unset. The result is the caller's to free.
  if (!v || v->empty()) return nullptr;
  return strdup(v->c_str());
}

void init_error_switches() {
  char *v = vm_getenv_copy("TARKCORE");
  // Any non-empty value switches it on, even "0".
  core_dump_on = v != nullptr;
  free(v);
}

// The qualifier points straight at the table's constant text, so nothing is allocated.
static descrip static_text(int n) {
  const char *t = error_text(n);
  return mk_str(t, static_cast<word>(strlen(t)));
}

// Stores an error in the thread's pending fields without acting on it; err_msg called with number
// 0 takes it up from there.
void set_pending(int n, const descrip *v) {
  threadstate *ts = cur_tstate();
  ts->t_errornumber = n;
  if (v) {
    ts->t_have_val = 1;
    ts->t_errorvalue = *v;
  } else {
    ts->t_have_val = 0;
    ts->t_errorvalue = nulldesc;
  }
}

// Counts &error down by one when it is not zero; answers 1 when it did.
// The smallest integer stays as it is (a count below it does not exist).
// Several threads of a program share &error, so this is one atomic step.
static int count_down_error(program_state *p) {
  std::atomic_ref<int64_t> k(p->kywd_err.vword.integr);
  int64_t e = k.load();
  while (e != 0) {
    // A failed exchange reloads e, so the loop tests the new value for zero again before retrying.
    // A count of 2 becomes 1 and answers 1; a negative count moves further from zero.
    if (e == INT64_MIN || k.compare_exchange_weak(e, e - 1)) return 1;
  }
  return 0;
}

static void write_value_line(FILE *f, dptr v) {
  fputs("offending value: ", f);
  outimage(f, v, 0);
  putc('\n', f);
}

// Either returns, when &error converts the error to failure, or ends the program through abort or
// c_exit. Callers must therefore be ready to fail after it. The keyword values are set on both
// paths, so a program that continues can inspect them.
void err_msg(int n, dptr v) {
  // Taken first, since the calls below may change errno.
  int saved_errno = errno;
  threadstate *ts = cur_tstate();
  program_state *p = cur_program;
  b_coexpr *ce = ts->c;
  std::atomic_ref<int>(err_occurred).store(1);
  int64_t error_now = std::atomic_ref<int64_t>(p->kywd_err.vword.integr).load();

  bool monitored = !is_null(p->eventmask);
  // Skipped when the error looks convertible, as the program will then probably go on.
  if (!monitored && !(error_now != 0 && err_conv) && vm_seams.thread_control)
    vm_seams.thread_control(TC_Stop);

  // vlog holds only the copy that must be freed; logname may instead borrow errlog_name.
  char *vlog = nullptr;
  const char *logname = errlog_name;
  if (logname == nullptr) logname = vlog = vm_getenv_copy("VLOG");
  FILE *log = logname ? fopen(logname, "a") : nullptr;

  if (n != 0) {
    ts->k_errornumber = n;
    if (v) {
      ts->k_errorvalue = *v;
      ts->have_errval = 1;
    } else {
      ts->k_errorvalue = nulldesc;
      ts->have_errval = 0;
    }
  } else {
    ts->k_errornumber = ts->t_errornumber;
    ts->k_errorvalue = ts->t_errorvalue;
    ts->have_errval = ts->t_have_val;
  }
  ts->k_errortext = static_text(ts->k_errornumber);

  // Reported before the conversion is decided, so a monitor sees converted errors too.
  if (monitored) {
    descrip num = mk_int(ts->k_errornumber);
    ev_report(p, E_Error, &num);
  }

  bool in_proc = ce != nullptr && ce->pfp != nullptr;
  // The count comes last so that &error is used up only when the other conditions hold. With no
  // procedure running there is nothing to fail, and the error is fatal.
  if (in_proc && err_conv && count_down_error(p)) {
    if (log) fclose(log);
    free(vlog);
    return;
  }

  int num = ts->k_errornumber;
  const char *text = error_text(num);
  const char *file = nullptr;
  long line = 0;
  if (in_proc) {
    file = ipc_file(ce->ipc);
    line = ipc_line(ce->ipc);
    fprintf(stderr, "\nRun-time error %d\nFile %s; Line %ld\n", num, file, line);
  } else {
    fprintf(stderr, "\nRun-time error %d in startup code\n", num);
  }
  fprintf(stderr, "%s\n", text);
  if (ts->have_errval) write_value_line(stderr, &ts->k_errorvalue);
  // The system's message is added only for error numbers from 1000 up.
  if (saved_errno != 0 && num >= 1000) {
    char buf[512];
    fprintf(stderr, "system error (errno %d): \"%s\"\n", saved_errno,
            strerror_r(saved_errno, buf, sizeof buf));
  }

  if (debug_info && in_proc) {
    fputs("Traceback:\n", stderr);
    if (log) {
      fprintf(log, "Run-time error %d\nFile %s; Line %ld\n%s\n", num, file, line, text);
      if (ts->have_errval) write_value_line(log, &ts->k_errorvalue);
      fputs("Traceback:\n", log);
    }
    if (vm_seams.err_traceback) vm_seams.err_traceback(ce->pfp, ts->glbl_argp, log);
    if (logname) fprintf(stderr, "Complete error traceback written to %s\n\n", logname);
  }
  // abort need not flush streams, so output is pushed out and the log closed beforehand.
  fflush(stderr);
  if (log) fclose(log);
  free(vlog);
  if (core_dump_on && debug_info) abort();
  c_exit(1);
}

// The value is copied into the pending fields, so the local descriptor need not outlive the call.
void err_msg_int(int n, int64_t value) {
  descrip d = mk_int(value);
  set_pending(n, &d);
  err_msg(0, nullptr);
}

void err_msg_real(int n, double value) {
  descrip d = mk_real(value);
  set_pending(n, &d);
  err_msg(0, nullptr);
}

// Records the error without raising it; the offending value is left as it was.
void set_errnum(int n) {
  threadstate *ts = cur_tstate();
  ts->k_errornumber = n;
  ts->k_errortext = static_text(n);
}

// A copy of the C text s in the string region, as a qualifier; false when
// the region has no room.
static bool string_of(const char *s, size_t maxlen, descrip *out) {
  // Reads at most maxlen characters, so a longer text is cut there.
  size_t len = strnlen(s, maxlen);
  char *p = rt().new_string(s, static_cast<word>(len));
  if (p == nullptr) return false;
  *out = mk_str(p, static_cast<word>(len));
  return true;
}

void set_errnum_val(int n, const char *s) {
  threadstate *ts = cur_tstate();
  ts->k_errornumber = n;
  if (s) {
    descrip d;
    if (string_of(s, strlen(s), &d)) {
      ts->k_errorvalue = d;
      ts->have_errval = 1;
    }
  }
  ts->k_errortext = static_text(n);
}

// Takes the text from gai_strerror, limited to 511 characters, and falls back to the empty string
// when the region is full.
void set_resolver_error(int code) {
  threadstate *ts = cur_tstate();
  ts->k_errornumber = code;
  descrip d;
  ts->k_errortext = string_of(gai_strerror(code), 511, &d) ? d : emptystr;
}

char *errno_text(int err) {
  if (err == 0) return const_cast<char *>("Success");
  char buf[512];
  const char *msg = strerror_r(err, buf, sizeof buf);
  // The terminating zero is copied too, so the result also serves as a C string; set_syserror
  // measures it without that byte. Null means no room, with 306 recorded as the error number.
  size_t len = strlen(msg) + 1;
  char *p = rt().new_string(msg, static_cast<word>(len));
  if (p == nullptr) cur_tstate()->k_errornumber = 306;
  return p;
}

void set_syserror(int err) {
  threadstate *ts = cur_tstate();
  ts->k_errno = mk_int(err);
  char *t = errno_text(err);
  ts->k_errortext = t ? mk_str(t, static_cast<word>(strlen(t))) : emptystr;
}

void set_file_error(void *gzstream) {
  threadstate *ts = cur_tstate();
  ts->k_errno = mk_int(214);
  int zerr = 0;
  // The message belongs to the stream, so it is copied into the string region to outlast it.
  const char *t = gzerror(static_cast<gzFile>(gzstream), &zerr);
  descrip d;
  ts->k_errortext = (t && string_of(t, strlen(t), &d)) ? d : emptystr;
}

}  // extern "C"
