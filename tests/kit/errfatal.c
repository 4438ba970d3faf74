/* Without error conversion (err_conv 0) a run-time error ends the
   program with status 1 and its report, even with &error set: the
   generated code does not fail after err_msg. */
//= before
//status 1
//stderr Run-time error 102
//stderr numeric expected
//stderr File errfatal.trk; Line 12
#include "rt.h"

#define ERR_CONV 0
#include "kit_main.h"

struct PF01_main {
   KIT_FRAME_HEAD(4)
   };

static int P01_main(r_nargs, r_args, r_rslt, r_s_cont)
int r_nargs;
dptr r_args;
dptr r_rslt;
continuation r_s_cont;
{
   struct PF01_main r_f;

   CURTSTATE_AND_CE();
   (void)r_nargs; (void)r_args;
   KIT_ENTER(4);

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
