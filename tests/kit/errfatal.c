/* Without error conversion (err_conv 0) a run-time error ends the
   program with status 1 and its report, even with &error set: the
   generated code does not fail after err_msg. */
//= before
//status 1
//stderr Run-time error 102
//stderr numeric expected
//stderr File errfatal.trk; Line 12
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

struct PF01_main {
   struct p_frame *old_pfp;
   dptr old_argp;
   dptr rslt;
   continuation succ_cont;
   struct {
      struct tend_desc *previous;
      int num;
      struct descrip d[4];
      } t;
   };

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
   for (i = 0; i < 4; ++i)
      r_f.t.d[i] = nulldesc;
   glbl_argp = NULL;
   r_f.t.num = 4;
   r_f.t.previous = tend;
   tend = (struct tend_desc *)&r_f.t;

   kit_kw_error(0, NULL, &r_f.t.d[0], NULL);
   r_f.t.d[1] = kit_int(1);
   kit_op_asgn(2, &r_f.t.d[0], &r_f.t.d[2], NULL);
   file_name = "errfatal.trk";
   line_num = 12;
   printf("before\n");
   fflush(stdout);
   r_f.t.d[0] = kit_str("x");
   r_f.t.d[1] = kit_int(1);
   kit_op_plus(2, &r_f.t.d[0], &r_f.t.d[2], NULL);
   printf("after\n");
   return A_Continue;
   }
