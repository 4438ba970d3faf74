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

#define NGlobals 1
#define NDisp 0
#define NStatics 0
#define ERR_CONV 0
static struct {word dword; union block *vword;} init_globals[NGlobals] = {
   {D_Null} /* place holder */
   };
struct sdescrip init_gnames[1];
struct b_proc *builtins[1];
struct descrip statics[1];
#include "kit_main.h"

static int P02_sub(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);
B_IProc(2) BP02_sub = {T_Proc, 13, P02_sub, 1, 0, 0, 0, {{3, "sub"}, {1, "s"}}};

struct PF01_main {
   struct p_frame *old_pfp;
   dptr old_argp;
   dptr rslt;
   continuation succ_cont;
   struct {
      struct tend_desc *previous;
      int num;
      struct descrip d[3];
      } t;
   struct debug debug;
   };

struct PF02_sub {
   struct p_frame *old_pfp;
   dptr old_argp;
   dptr rslt;
   continuation succ_cont;
   struct {
      struct tend_desc *previous;
      int num;
      struct descrip d[1];
      } t;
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
   int i;

   CURTSTATE_AND_CE();
   CStackCheck(&r_f);
   r_f.old_pfp = pfp;
   pfp = (struct p_frame *)&r_f;
   r_f.old_argp = glbl_argp;
   r_f.rslt = r_rslt;
   r_f.succ_cont = r_s_cont;
   for (i = 0; i < 1; ++i)
      if (i < r_nargs)
         DerefAny(&r_args[i], &r_f.t.d[i + 0]);
      else
         r_f.t.d[i + 0] = nulldesc;
   glbl_argp = &r_f.t.d[0];
   r_f.t.num = 1;
   r_f.t.previous = tend;
   tend = (struct tend_desc *)&r_f.t;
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
   tend = r_f.t.previous;
   pfp = r_f.old_pfp;
   glbl_argp = r_f.old_argp;
   line_num = r_f.debug.old_line;
   file_name = r_f.debug.old_fname;
   return A_Continue;
L1: ; /* fail */
   --k_level;
   if (k_trace) failtrace();
   tend = r_f.t.previous;
   pfp = r_f.old_pfp;
   glbl_argp = r_f.old_argp;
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
   int i;

   CURTSTATE_AND_CE();
   (void)r_nargs; (void)r_args;
   r_f.old_pfp = pfp;
   pfp = (struct p_frame *)&r_f;
   r_f.old_argp = glbl_argp;
   r_f.rslt = r_rslt;
   r_f.succ_cont = r_s_cont;
   for (i = 0; i < 3; ++i)
      r_f.t.d[i] = nulldesc;
   glbl_argp = NULL;
   r_f.t.num = 3;
   r_f.t.previous = tend;
   tend = (struct tend_desc *)&r_f.t;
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

   tend = r_f.t.previous;
   pfp = r_f.old_pfp;
   glbl_argp = r_f.old_argp;
   return A_Continue;
   }
