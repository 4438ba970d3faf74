// Keywords of constants, csets, errors, source positions, time and storage
// (listed in kwords.def); the variable keywords are in keywords.cpp.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vm/builtins/kwshared.h"
#include "vm/builtins/routines.h"
#include "vm/services/threads.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtentry.h"
#include "vm/values/rtsupport.h"

// The build's revision identifier (seven hexadecimal digits); the build may
// define it.
#ifndef VELMAR_REVISION
#define VELMAR_REVISION "0000000"
#endif

namespace {

// Computes keyword values into a[0]: constants come from literals or ready-made csets, while text
// formatted in a frame buffer goes through str_result, which copies it into the string region.
// Keywords with several results store a[0], call rt_suspend and go on only if it answers A_Resume;
// other codes are returned to the caller. The storage keywords share suspend_words for this.
// Thread-dependent values come from cur_tstate() and program-wide ones from cur_program. Near the
// end, kw_var gives descriptors that point at live cells instead of values.
int cset_kw(dptr a, b_cset *cs) {
  a[0] = mk_blk(D_Cset, reinterpret_cast<union block *>(cs));
  return A_Continue;
}

// A copy of the n bytes at s in the string region as the result.
int str_result(dptr a, const char *s, size_t n) {
  // The bytes must leave the caller's buffer, which may be gone once the keyword returns.
  // new_string answers null on failure, and rt_raise(0, nullptr) then raises the pending error.
  char *p = rt().new_string(s, static_cast<word>(n));
  if (p == nullptr) return rt_raise(0, nullptr);
  a[0] = mk_str(p, static_cast<word>(n));
  return A_Continue;
}

int str_result(dptr a, const char *s) { return str_result(a, s, strlen(s)); }

// The local time now, false when the C run-time cannot give it.
bool local_now(struct tm *tm) {
  time_t t = time(nullptr);
  return localtime_r(&t, tm) != nullptr;
}

// The zone line of &clock and &dateline: hours west of Greenwich (one less
// under daylight saving time) and the zone name in force.
int zone_result(dptr a, const struct tm *tm) {
  long west = -tm->tm_gmtoff;  // tm_gmtoff already includes daylight saving time
  char buf[96];
  // The sign counts westward: a tm_gmtoff of -18000 makes west 18000 and prints UTC+5, while 3600
  // prints UTC-1. A null tm_zone prints as empty text.
  snprintf(buf, sizeof buf, "UTC%+ld %s", west / 3600, tm->tm_zone ? tm->tm_zone : "");
  return str_result(a, buf);
}

const char *const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
const char *const months[] = {"January",   "February", "March",    "April",
                              "May",       "June",     "July",     "August",
                              "September", "October",  "November", "December"};

}  // namespace

extern "C" {

int kw_ascii(dptr a) { return cset_kw(a, &k_ascii); }
int kw_cset(dptr a) { return cset_kw(a, &k_cset); }
int kw_digits(dptr a) { return cset_kw(a, &k_digits); }
int kw_lcase(dptr a) { return cset_kw(a, &k_lcase); }
int kw_letters(dptr a) { return cset_kw(a, &k_letters); }
int kw_ucase(dptr a) { return cset_kw(a, &k_ucase); }

int kw_e(dptr a) {
  a[0] = mk_real(2.718281828459045);
  return A_Continue;
}
int kw_pi(dptr a) {
  a[0] = mk_real(3.141592653589793);
  return A_Continue;
}
int kw_phi(dptr a) {
  a[0] = mk_real(1.618033988749895);
  return A_Continue;
}

int kw_errorvalue(dptr a) {
  threadstate *ts = cur_tstate();
  // The flag decides, not the value, because a null k_errorvalue alone could not show whether one
  // was recorded.
  if (!ts->have_errval) return A_Resume;
  a[0] = ts->k_errorvalue;
  return A_Continue;
}

// The window and mouse keywords of a build without graphics.
int kw_nowindow(dptr) { return A_Resume; }
int kw_lpress(dptr a) {
  a[0] = mk_int(-1);
  return A_Continue;
}
int kw_mpress(dptr a) {
  a[0] = mk_int(-2);
  return A_Continue;
}
int kw_rpress(dptr a) {
  a[0] = mk_int(-3);
  return A_Continue;
}
int kw_lrelease(dptr a) {
  a[0] = mk_int(-4);
  return A_Continue;
}
int kw_mrelease(dptr a) {
  a[0] = mk_int(-5);
  return A_Continue;
}
int kw_rrelease(dptr a) {
  a[0] = mk_int(-6);
  return A_Continue;
}
int kw_ldrag(dptr a) {
  a[0] = mk_int(-7);
  return A_Continue;
}
int kw_mdrag(dptr a) {
  a[0] = mk_int(-8);
  return A_Continue;
}
int kw_rdrag(dptr a) {
  a[0] = mk_int(-9);
  return A_Continue;
}
int kw_resize(dptr a) {
  a[0] = mk_int(-10);
  return A_Continue;
}

// The position is looked up from the ipc stored in the current co-expression block, so it is only
// as current as that field when the keyword runs.
int kw_line(dptr a) {
  a[0] = mk_int(ipc_line(cur_tstate()->c->ipc));
  return A_Continue;
}
int kw_column(dptr a) {
  a[0] = mk_int(ipc_column(cur_tstate()->c->ipc));
  return A_Continue;
}
int kw_file(dptr a) {
  const char *f = ipc_file(cur_tstate()->c->ipc);
  if (f == nullptr || strcmp(f, "?") == 0) return A_Resume;
  a[0] = mk_str(const_cast<char *>(f), static_cast<word>(strlen(f)));
  return A_Continue;
}

int kw_current(dptr a) {
  a[0] = cur_tstate()->k_current;
  return A_Continue;
}

int kw_version(dptr a) {
  // Static arrays keep the characters valid across suspensions and after the return, so the
  // strings need no copy in the region. sizeof counts the final NUL, hence the minus one below.
  static char v1[] = "Velmar Version 13.3.  December 09, 2026";
  static char v2[] = VELMAR_REVISION;
  static char v3[] = "master";
  a[0] = mk_str(v1, static_cast<word>(sizeof v1 - 1));
  int rc = rt_suspend(a, G_Osusp);
  if (rc != A_Resume) return rc;
  a[0] = mk_str(v2, static_cast<word>(sizeof v2 - 1));
  rc = rt_suspend(a, G_Osusp);
  if (rc != A_Resume) return rc;
  a[0] = mk_str(v3, static_cast<word>(sizeof v3 - 1));
  return A_Continue;
}

int kw_host(dptr a) { return str_result(a, "UNIX x86_64 GCC"); }

int kw_now(dptr a) {
  a[0] = mk_int(static_cast<int64_t>(time(nullptr)));
  return A_Continue;
}

int kw_time(dptr a) {
  a[0] = mk_int(cpu_millis() - cur_program->start_time);
  return A_Continue;
}

int kw_date(dptr a) {
  struct tm tm;
  if (!local_now(&tm)) return A_Resume;
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126, 11 and 9 give 2026/12/09.
  snprintf(buf, sizeof buf, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return str_result(a, buf);
}

int kw_clock(dptr a) {
  struct tm tm;
  if (!local_now(&tm)) return A_Resume;
  char buf[64];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (str_result(a, buf) != A_Continue) return A_Resume;
  int rc = rt_suspend(a, G_Osusp);
  if (rc != A_Resume) return rc;
  // The broken-down time stays in the frame across the suspension, so the zone line belongs to the
  // moment of the first result, however late the resumption comes.
  return zone_result(a, &tm);
}

int kw_dateline(dptr a) {
  struct tm tm;
  if (!local_now(&tm)) return A_Resume;
  // Hours 0 and 12 both become 12, and 13 becomes 1; the choice of am or pm still uses the full
  // hour.
  int h = tm.tm_hour % 12;
  if (h == 0) h = 12;
  char buf[128];
  snprintf(buf, sizeof buf, "%s, %s %d, %d  %d:%02d %s", weekdays[tm.tm_wday % 7],
           months[tm.tm_mon % 12], tm.tm_mday, tm.tm_year + 1900, h, tm.tm_min,
           tm.tm_hour < 12 ? "am" : "pm");
  if (str_result(a, buf) != A_Continue) return A_Resume;
  int rc = rt_suspend(a, G_Osusp);
  if (rc != A_Resume) return rc;
  return zone_result(a, &tm);
}

int kw_collections(dptr a) {
  program_state *p = cur_program;
  word v[4] = {p->colltot, p->collstat, p->collstr, p->collblk};
  return suspend_words(a, v, 4, G_Osusp);
}

int kw_regions(dptr a) {
  threadstate *ts = cur_tstate();
  // The first result is a constant 0; the string and block sums follow, as capacity here and as
  // bytes in use in kw_storage.
  word v[3] = {0, region_total(ts->str_region, false), region_total(ts->blk_region, false)};
  return suspend_words(a, v, 3, G_Osusp);
}

int kw_storage(dptr a) {
  threadstate *ts = cur_tstate();
  word v[3] = {0, region_total(ts->str_region, true), region_total(ts->blk_region, true)};
  return suspend_words(a, v, 3, G_Osusp);
}

int kw_allocated(dptr a) {
  // The totals of finished threads (under their mutexes) and of every
  // state on the thread list, which is circular through roottstate. Each
  // thread writes only its own totals, so they are read as relaxed atomics.
  program_state *p = cur_program;
  auto load = [](uword &w) { return std::atomic_ref<uword>(w).load(std::memory_order_relaxed); };
  // The locks nest in the order list, string total, block total; code that holds more than one of
  // them must keep this order or risk deadlock. The list mutex stays held until the walk ends,
  // since the walk follows the next links.
  mutex_lock(MtxThreadList);
  mutex_lock(MtxStrTotal);
  mutex_lock(MtxBlkTotal);
  uword s = p->dead_strtotal, b = p->dead_blktotal;
  mutex_unlock(MtxBlkTotal);
  mutex_unlock(MtxStrTotal);
  s += load(roottstate.strtotal);
  b += load(roottstate.blktotal);
  // The walk starts after roottstate, whose totals were added above, and stops on coming round to
  // it. The null test covers a next link that is not set.
  for (threadstate *ts = roottstate.next; ts && ts != &roottstate; ts = ts->next) {
    s += load(ts->strtotal);
    b += load(ts->blktotal);
  }
  mutex_unlock(MtxThreadList);
  // The sum comes first: s = 100 and b = 400 give 500, 0, 100, 400.
  word v[4] = {static_cast<word>(s + b), 0, static_cast<word>(s), static_cast<word>(b)};
  return suspend_words(a, v, 4, G_Osusp);
}

}  // extern "C"

extern "C" {

// The descriptor points at the cell itself, so the cell must outlive the variable handed out.
static int kw_var(dptr a, uword kind, dptr cell) {
  a[0] = mk_blk(kind, nullptr);
  a[0].vword.descptr = cell;
  return A_Continue;
}

int kw_random(dptr a) { return kw_var(a, D_Kywdint, &cur_tstate()->k_random); }
int kw_errno(dptr a) { return kw_var(a, D_Kywdint, &cur_tstate()->k_errno); }
int kw_eventcode(dptr a) { return kw_var(a, D_Kywdevent, &cur_program->eventcode); }
int kw_eventvalue(dptr a) { return kw_var(a, D_Kywdevent, &cur_program->eventval); }
int kw_eventsource(dptr a) { return kw_var(a, D_Kywdevent, &cur_program->eventsource); }

int kw_main(dptr a) {
  if (is_null(cur_program->k_main)) return A_Resume;
  a[0] = cur_program->k_main;
  return A_Continue;
}

// The activator of the current co-expression; fails when none is recorded.
int kw_source(dptr a) {
  b_coexpr *act = act_top(cur_tstate()->c);
  if (act == nullptr) return A_Resume;
  a[0] = mk_blk(D_Coexpr, reinterpret_cast<union block *>(act));
  return A_Continue;
}

}  // extern "C"
