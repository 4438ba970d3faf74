/* put in a loop with the values only in the procedure's frame, then
   collect(): the list keeps every value. Then bang over the list with a
   continuation that allocates (a concatenation and a put into a second
   list) while bang is suspended: every element comes out whole. */
//= collect() gave back the garbage strings: yes
//= size after the loop: 3000
//= collected: yes
//= elements seen: 3000
//= all whole: yes
//= second list: 3000
//= last: "item3000!"
//= [...] of 100 strings: 100, the last "s100"
#include "rt.h"

#define ERR_CONV 0
#include "kit_main.h"

#define N 3000

/* d[0] the list, d[1] the second list, d[2] d[3] operands, d[4] d[5]
   put's arguments, d[6] results, d[7] the element bang suspends. */
struct PF01_main {
   KIT_FRAME_HEAD(10)
   word i0;
   word i1;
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
   int i;

   CURTSTATE_AND_CE();
   CStackCheck(&r_f);
   (void)r_nargs; (void)r_args;
   KIT_ENTER(10);

   /* 5000 strings of 24 characters, each dropped at once; then collect(). */
   for (r_f.i0 = 0; r_f.i0 < 5000; r_f.i0++) {
      r_f.t.d[2] = kit_str("garbage garbage ");
      r_f.t.d[3] = kit_int(10000000 + r_f.i0);
      kit_op_cat(2, &r_f.t.d[2], &r_f.t.d[6], NULL);
      }
   r_f.t.d[6] = nulldesc;
   kit_fn_collect(0, NULL, &r_f.t.d[6], NULL);
   r_f.i1 = 0;
   kit_kw_storage(0, NULL, &r_f.t.d[6], P03_main);
   printf("collect() gave back the garbage strings: %s\n", r_f.i0 < 50000 ? "yes" : "no");

   kit_fn_list(0, NULL, &r_f.t.d[0], NULL);
   kit_fn_list(0, NULL, &r_f.t.d[1], NULL);
   for (r_f.i0 = 1; r_f.i0 <= N; r_f.i0++) {
      Poll();
      r_f.t.d[2] = kit_str("item");
      r_f.t.d[3] = kit_int(r_f.i0);
      if (kit_op_cat(2, &r_f.t.d[2], &r_f.t.d[4 + 1], NULL) != A_Continue)
         return A_Resume;
      r_f.t.d[4] = r_f.t.d[0];
      kit_fn_put(2, &r_f.t.d[4], &r_f.t.d[6], NULL);
      }
   kit_show("size after the loop", &(struct descrip){D_Integer, {BlkLoc(r_f.t.d[0])->List.size}});
   printf("collected: %s\n", kit_fn_collect(0, NULL, &r_f.t.d[6], NULL) == A_Continue ? "yes" : "no");

   r_f.i0 = 0;
   r_f.i1 = 1;
   r_f.t.d[2] = r_f.t.d[0];
   kit_op_bang(1, &r_f.t.d[2], &r_f.t.d[7], P02_main);
   printf("elements seen: %ld\n", (long)r_f.i0);
   printf("all whole: %s\n", r_f.i1 ? "yes" : "no");
   printf("second list: %ld\n", (long)BlkLoc(r_f.t.d[1])->List.size);
   r_f.t.d[2] = r_f.t.d[1];
   r_f.t.d[3] = kit_int(-1);
   kit_op_subsc(2, &r_f.t.d[2], &r_f.t.d[6], NULL);
   kit_show("last", &r_f.t.d[6]);

   /* A frame of more arguments than the adapter keeps on the stack. */
   {
   struct descrip many[100];
   static char text[100][8];
   for (i = 0; i < 100; i++) {
      snprintf(text[i], sizeof text[i], "s%d", i + 1);
      many[i] = kit_str(text[i]);
      }
   kit_op_llist(100, many, &r_f.t.d[6], NULL);
   r_f.t.d[2] = r_f.t.d[6];
   r_f.t.d[3] = kit_int(-1);
   kit_op_subsc(2, &r_f.t.d[2], &r_f.t.d[7], NULL);
   deref(&r_f.t.d[7], &r_f.t.d[7]);
   printf("[...] of 100 strings: %ld, the last \"%.*s\"\n", (long)BlkLoc(r_f.t.d[6])->List.size,
          (int)StrLen(r_f.t.d[7]), StrLoc(r_f.t.d[7]));
   }

   KIT_LEAVE();
   return A_Continue;
   }

/* Each element: checked against its number, then "!" is added to it and
   the new string put into the second list (two allocations). */
static int P02_main()
   {
   register struct PF01_main *r_pfp;
   struct descrip v;
   char want[32];
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   r_pfp->i0++;
   deref(&r_pfp->t.d[7], &v);
   snprintf(want, sizeof want, "item%ld", (long)r_pfp->i0);
   if (!Qual(v) || StrLen(v) != (word)strlen(want) || memcmp(StrLoc(v), want, strlen(want)) != 0)
      r_pfp->i1 = 0;
   r_pfp->t.d[8] = v;
   r_pfp->t.d[9] = kit_str("!");
   kit_op_cat(2, &r_pfp->t.d[8], &r_pfp->t.d[5], NULL);
   r_pfp->t.d[4] = r_pfp->t.d[1];
   kit_fn_put(2, &r_pfp->t.d[4], &r_pfp->t.d[6], NULL);
   return A_Resume;
   }

/* The second value of &storage, the string region's bytes in use, in i0. */
static int P03_main()
   {
   register struct PF01_main *r_pfp;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   if (++r_pfp->i1 == 2) {
      r_pfp->i0 = IntVal(r_pfp->t.d[6]);
      return 1; /* L1 */
      }
   return A_Resume;
   }
