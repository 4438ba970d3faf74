/* Suspended built-ins in a co-expression and in its activator: the
   activator's find("n", "banana") activates, at each of its results, a
   co-expression whose body suspends find("a", "banana"). Each keeps its
   own results as they are resumed in turn; the body that runs out fails
   to its activator, then and at every later activation. */
//= main 3, co 2
//= main 5, co 4
//= after main's find: co 6
//= then: co failed
//= again: co failed
//= results produced: 3
//= refreshed: co 2
//= refreshed: co 4
#include "rt.h"

#define ERR_CONV 0
#include "kit_main.h"

B_IProc(1) BP01_main = {T_Proc, 11, P01_main, 0, 0, 0, 0, {{4, "main"}}};

/* d[0] d[1] main's find, d[2] its result; d[3] d[4] the body's find,
   d[5] its result; d[6] the co-expression, d[7] the value it sends, d[8]
   the value sent to it. */
struct PF01_main {
   KIT_FRAME_HEAD(9)
   word i0;
   };

static int P02_main(void);
static int P03_main(void);
static int P04_main(void);

static void show_activation(const char *what, struct PF01_main *f) {
   CURTSTATE_AND_CE();
   (void)curtstate_ce;
   if (activate(&f->t.d[8], (struct b_coexpr *)BlkLoc(f->t.d[6]), &f->t.d[7]) == A_Resume)
      printf("%sco failed\n", what);
   else
      printf("%sco %ld\n", what, (long)IntVal(f->t.d[7]));
   }

static int P01_main(r_nargs, r_args, r_rslt, r_s_cont)
int r_nargs;
dptr r_args;
dptr r_rslt;
continuation r_s_cont;
{
   struct PF01_main r_f;

   CURTSTATE_AND_CE();
   CStackCheck(&r_f);
   (void)r_nargs; (void)r_args;
   KIT_ENTER(9);

   r_f.t.d[0] = kit_str("n");
   r_f.t.d[1] = kit_str("banana");
   r_f.t.d[3] = kit_str("a");
   r_f.t.d[4] = kit_str("banana");
   r_f.t.d[6].vword.bptr = (union block *)create(P02_main, (struct b_proc *)&BP01_main, 9, sizeof(word) * 1);
   r_f.t.d[6].dword = D_Coexpr;

   kit_fn_find(2, &r_f.t.d[0], &r_f.t.d[2], P04_main);
   show_activation("after main's find: ", &r_f);
   show_activation("then: ", &r_f);
   show_activation("again: ", &r_f);
   printf("results produced: %ld\n", (long)BlkLoc(r_f.t.d[6])->Coexpr.size);
   /* ^C starts afresh from the frame copied at its creation. */
   r_f.t.d[0] = r_f.t.d[6];
   kit_op_refresh(1, &r_f.t.d[0], &r_f.t.d[6], NULL);
   show_activation("refreshed: ", &r_f);
   show_activation("refreshed: ", &r_f);

   KIT_LEAVE();
   return A_Continue;
   }

/* The co-expression's body: find("a", "banana"), each result sent to the
   activator; when it fails, failure goes to the activator for good. */
static int P02_main()
   {
   register struct PF01_main *r_pfp;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   kit_fn_find(2, &r_pfp->t.d[3], &r_pfp->t.d[5], P03_main);
L1: ; /* co_fail */
   co_chng(popact((struct b_coexpr *)BlkLoc(k_current)), NULL, NULL, A_Cofail, 1);
   goto L1 /* co_fail */;
   }

static int P03_main()
   {
   register struct PF01_main *r_pfp;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   ++BlkLoc(k_current)->Coexpr.size;
   co_chng(popact((struct b_coexpr *)BlkLoc(k_current)), &r_pfp->t.d[5], NULL, A_Coret, 1);
   return A_Resume;
   }

/* Each result of main's find: shown, then the co-expression activated. */
static int P04_main()
   {
   register struct PF01_main *r_pfp;
   char what[32];
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   snprintf(what, sizeof what, "main %ld, ", (long)IntVal(r_pfp->t.d[2]));
   show_activation(what, r_pfp);
   return A_Resume;
   }
