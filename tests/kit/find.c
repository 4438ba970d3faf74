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
      struct descrip d[3];
      } t;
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
   int i;
   struct tend_desc *before;

   CURTSTATE_AND_CE();
   CStackCheck(&r_f);
   (void)r_nargs; (void)r_args;
   before = tend;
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

   tend = r_f.t.previous;
   pfp = r_f.old_pfp;
   glbl_argp = r_f.old_argp;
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
