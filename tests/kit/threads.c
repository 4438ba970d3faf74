/* A compiled co-expression run as a thread: spawn() starts its body on
   a thread of its own, where find("a", "banana") suspends into the body's
   continuation, which puts each position into a list made by main; wait()
   joins the thread. */
//= positions put: 3
//= 2 4 6
#include "rt.h"

#define ERR_CONV 0
#include "kit_main.h"

B_IProc(1) BP01_main = {T_Proc, 11, P01_main, 0, 0, 0, 0, {{4, "main"}}};

/* d[0] the list, d[1] d[2] find's arguments, d[3] its result, d[4] d[5]
   put's arguments, d[6] the co-expression, then the thread, d[7] a result. */
struct PF01_main {
   KIT_FRAME_HEAD(8)
   };

static int P02_main(void);
static int P03_main(void);
static int P04_main(void);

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
   KIT_ENTER(8);

   kit_fn_list(0, NULL, &r_f.t.d[0], NULL);
   r_f.t.d[1] = kit_str("a");
   r_f.t.d[2] = kit_str("banana");
   r_f.t.d[6].vword.bptr = (union block *)create(P02_main, (struct b_proc *)&BP01_main, 8, 0);
   r_f.t.d[6].dword = D_Coexpr;
   kit_fn_spawn(1, &r_f.t.d[6], &r_f.t.d[6], NULL);
   kit_fn_wait(1, &r_f.t.d[6], &r_f.t.d[7], NULL);
   printf("positions put: %ld\n", (long)BlkLoc(r_f.t.d[0])->List.size);
   r_f.t.d[4] = r_f.t.d[0];
   kit_op_bang(1, &r_f.t.d[4], &r_f.t.d[7], P04_main);
   printf("\n");

   KIT_LEAVE();
   return A_Continue;
   }

/* The thread's body. */
static int P02_main()
   {
   register struct PF01_main *r_pfp;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   kit_fn_find(2, &r_pfp->t.d[1], &r_pfp->t.d[3], P03_main);
   return A_Resume;
   }

static int P03_main()
   {
   register struct PF01_main *r_pfp;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   r_pfp->t.d[4] = r_pfp->t.d[0];
   r_pfp->t.d[5] = r_pfp->t.d[3];
   kit_fn_put(2, &r_pfp->t.d[4], &r_pfp->t.d[7], NULL);
   return A_Resume;
   }

static int P04_main()
   {
   register struct PF01_main *r_pfp;
   struct descrip v;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   deref(&r_pfp->t.d[7], &v);
   printf("%s%ld", IntVal(v) == 2 ? "" : " ", (long)IntVal(v));
   return A_Resume;
   }
