/* find("a", "banana") through its entry, as compiled code calls it: a
   continuation that collects each position and resumes gives 2 4 6 and
   then failure; a continuation that answers a label number makes the entry
   answer that number; without a continuation the first position is the
   result. */
//= collected 2
//= collected 4
//= collected 6
//= then: A_Resume
//= label: 5 after 2
//= plain: A_Continue with 2
//= tend restored: yes
#include "rt.h"

#define ERR_CONV 0
#include "kit_main.h"

struct PF01_main {
   KIT_FRAME_HEAD(3)
   word i0;
   };

static int P02_main(void);
static int P03_main(void);

static int P01_main(r_nargs, r_args, r_rslt, r_s_cont)
int r_nargs;
dptr r_args;
dptr r_rslt;
continuation r_s_cont;
{
   struct PF01_main r_f;
   register int r_signal;
   struct tend_desc *before;

   CURTSTATE_AND_CE();
   CStackCheck(&r_f);
   (void)r_nargs; (void)r_args;
   before = tend;
   KIT_ENTER(3);

   r_f.t.d[0].vword.sptr = "a";
   r_f.t.d[0].dword = 1;
   r_f.t.d[1].vword.sptr = "banana";
   r_f.t.d[1].dword = 6;
   r_signal = kit_fn_find(2, &r_f.t.d[0], &r_f.t.d[2], P02_main);
   printf("then: %s\n", r_signal == A_Resume ? "A_Resume" : "other");

   r_f.i0 = 0;
   r_signal = kit_fn_find(2, &r_f.t.d[0], &r_f.t.d[2], P03_main);
   printf("label: %d after %ld\n", r_signal, (long)r_f.i0);

   r_signal = kit_fn_find(2, &r_f.t.d[0], &r_f.t.d[2], (continuation)NULL);
   printf("plain: %s with %ld\n", r_signal == A_Continue ? "A_Continue" : "other",
          (long)IntVal(r_f.t.d[2]));

   KIT_LEAVE();
   printf("tend restored: %s\n", tend == before ? "yes" : "no");
   return A_Continue;
   }

/* Collects each position and asks for the next. */
static int P02_main()
   {
   register struct PF01_main *r_pfp;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   printf("collected %ld\n", (long)IntVal(r_pfp->t.d[2]));
   return A_Resume;
   }

/* Leaves the expression: label 5 of the calling function. */
static int P03_main()
   {
   register struct PF01_main *r_pfp;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   r_pfp->i0 = IntVal(r_pfp->t.d[2]);
   return 5; /* L5 */
   }
