/* Without large integers (largeints 0) the compiled code's integer tests
   and IntVal know only words, so an operation whose result would be a
   large integer raises error 203 (here converted to failure); with
   largeints 1 the large integer is the result. */
//= max + 1 fails: yes
//= &errornumber: 203
//= 2 ^ 70 fails: yes
//= with large integers, max + 1 is large: yes
//= max - 1: 9223372036854775806
#include "rt.h"

#define ERR_CONV 1
#include "kit_main.h"

struct PF01_main {
   KIT_FRAME_HEAD(4)
   };

static void error_on(struct PF01_main *f) {
   /* &error := 1 */
   kit_kw_error(0, NULL, &f->t.d[2], NULL);
   f->t.d[3] = kit_int(1);
   kit_op_asgn(2, &f->t.d[2], &f->t.d[2], NULL);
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
   KIT_ENTER(4);

   error_on(&r_f);
   r_f.t.d[0] = kit_int(9223372036854775807L);
   r_f.t.d[1] = kit_int(1);
   printf("max + 1 fails: %s\n", kit_op_plus(2, &r_f.t.d[0], &r_f.t.d[2], NULL) == A_Resume ? "yes" : "no");
   kit_kw_errornumber(0, NULL, &r_f.t.d[2], NULL);
   kit_show("&errornumber", &r_f.t.d[2]);
   error_on(&r_f);
   r_f.t.d[0] = kit_int(2);
   r_f.t.d[1] = kit_int(70);
   printf("2 ^ 70 fails: %s\n", kit_op_power(2, &r_f.t.d[0], &r_f.t.d[2], NULL) == A_Resume ? "yes" : "no");

   largeints = 1;
   r_f.t.d[0] = kit_int(9223372036854775807L);
   r_f.t.d[1] = kit_int(1);
   kit_op_plus(2, &r_f.t.d[0], &r_f.t.d[2], NULL);
   printf("with large integers, max + 1 is large: %s\n", r_f.t.d[2].dword == D_Lrgint ? "yes" : "no");
   r_f.t.d[0] = r_f.t.d[2];
   r_f.t.d[1] = kit_int(2);
   kit_op_minus(2, &r_f.t.d[0], &r_f.t.d[2], NULL);
   kit_show("max - 1", &r_f.t.d[2]);

   KIT_LEAVE();
   return A_Continue;
   }
