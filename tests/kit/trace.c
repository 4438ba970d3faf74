/* Tracing of a program compiled with debugging (&trace -1): the call,
   return and failure lines of a compiled procedure name it, its
   arguments and its result, at the code's position and call level, as
   the virtual machine writes them. */
//= sub("hi") gives: "hi"
//= sub(&null) fails
//stderr trace.trk    :    5  | sub("hi")
//stderr trace.trk    :    3  | sub returned "hi"
//stderr trace.trk    :    8  | sub(&null)
//stderr trace.trk    :    2  | sub failed
#define DEBUG_INFO
#include "rt.h"

#define ERR_CONV 0
#include "kit_main.h"

static int P02_sub(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);
B_IProc(2) BP02_sub = {T_Proc, 13, P02_sub, 1, 0, 0, 0, {{3, "sub"}, {1, "s"}}};

struct PF01_main {
   KIT_FRAME_HEAD(3)
   struct debug debug;
   };

struct PF02_sub {
   KIT_FRAME_HEAD(1)
   struct debug debug;
   };

/* procedure sub(s): returns s when it is not null, else fails. */
static int P02_sub(r_nargs, r_args, r_rslt, r_s_cont)
int r_nargs;
dptr r_args;
dptr r_rslt;
continuation r_s_cont;
{
   struct PF02_sub r_f;

   CURTSTATE_AND_CE();
   CStackCheck(&r_f);
   KIT_ENTER_ARGS(0, 1);
   r_f.debug.old_line = line_num;
   r_f.debug.old_fname = file_name;
   r_f.debug.proc = (struct b_proc *)&BP02_sub;
   if (k_trace) ctrace();
   ++k_level;

   line_num = 2;
   if (r_f.t.d[0].dword == D_Null)
      goto L1 /* fail */;
   line_num = 3;
   *r_rslt = r_f.t.d[0];
   --k_level;
   if (k_trace) rtrace();
   KIT_LEAVE();
   line_num = r_f.debug.old_line;
   file_name = r_f.debug.old_fname;
   return A_Continue;
L1: ; /* fail */
   --k_level;
   if (k_trace) failtrace();
   KIT_LEAVE();
   line_num = r_f.debug.old_line;
   file_name = r_f.debug.old_fname;
   return A_Resume;
   }

static int P01_main(r_nargs, r_args, r_rslt, r_s_cont)
int r_nargs;
dptr r_args;
dptr r_rslt;
continuation r_s_cont;
{
   struct PF01_main r_f;

   CURTSTATE_AND_CE();
   (void)r_nargs; (void)r_args;
   KIT_ENTER(3);
   r_f.debug.old_line = line_num;
   r_f.debug.old_fname = file_name;
   r_f.debug.proc = NULL;
   ++k_level;

   file_name = "trace.trk";
   line_num = 4;
   /* &trace := -1 */
   kit_kw_trace(0, NULL, &r_f.t.d[0], NULL);
   r_f.t.d[1] = kit_int(-1);
   kit_op_asgn(2, &r_f.t.d[0], &r_f.t.d[2], NULL);
   line_num = 5;
   r_f.t.d[0] = kit_str("hi");
   if (P02_sub(1, &r_f.t.d[0], &r_f.t.d[1], NULL) == A_Continue)
      kit_show("sub(\"hi\") gives", &r_f.t.d[1]);
   line_num = 8;
   r_f.t.d[0] = nulldesc;
   if (P02_sub(1, &r_f.t.d[0], &r_f.t.d[1], NULL) == A_Resume)
      printf("sub(&null) fails\n");

   KIT_LEAVE();
   return A_Continue;
   }
