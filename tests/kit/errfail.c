/* With error conversion (err_conv 1) and &error 1, an operation's
   run-time error makes it fail: &errornumber tells which error, &error
   counts down to 0, and the next error ends the program. */
//= "x" + 1 fails: yes
//= &errornumber: 102
//= &error: 0
//status 1
//stderr Run-time error 102
#include "rt.h"

#define ERR_CONV 1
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
   r_f.t.d[0] = kit_str("x");
   r_f.t.d[1] = kit_int(1);
   printf("\"x\" + 1 fails: %s\n", kit_op_plus(2, &r_f.t.d[0], &r_f.t.d[2], NULL) == A_Resume ? "yes" : "no");
   kit_kw_errornumber(0, NULL, &r_f.t.d[3], NULL);
   kit_show("&errornumber", &r_f.t.d[3]);
   kit_kw_error(0, NULL, &r_f.t.d[3], NULL);
   kit_show("&error", &r_f.t.d[3]);
   fflush(stdout);
   r_f.t.d[0] = kit_str("y");
   kit_op_plus(2, &r_f.t.d[0], &r_f.t.d[2], NULL);
   printf("not reached\n");
   return A_Continue;
   }
