/* The direct entries (kit_direct, kit_directN) of routines that cannot
   suspend: the routine runs on copies of the caller's values, so what it
   converts in place stays its own; its result lands in the result slot
   only when it succeeds; the tend chain is as before after every call;
   a run-time error converts to failure with &errornumber set, and a large
   integer result (the program has no large integers) is error 203.
   The in-frame entries (kit_runN, kit_runv) run the routine on the
   caller's own slots, the result slot first: the result stays there, a
   failure and an error convert as above. The bodies of routines that take
   variables and get no continuation (kit_bodyN) assign and subscript
   through the variables they are given, the spare slot included. */
//= abs("-12"): succeeds 12
//= the argument after: "-12"
//= the operand x after: "ab"
//= "ab" || "cd": "abcd"
//= string(): ""
//= string(7): "7"
//= string(7, "x"): "7x"
//= string(1, 2, 3): "123"
//= integer("z") fails: yes
//= the result slot after: "kept"
//= abs("x") fails: yes
//= &errornumber: 102
//= 2^62 * 4 fails: yes
//= &errornumber: 203
//= in frame: abs("-12") succeeds: 12
//= in frame: "ab" || "cd" || "ef": "abcdef"
//= in frame: the slot after the frame: "kept"
//= in frame: integer("z") fails: yes
//= in frame: abs("x") fails: yes
//= in frame: &errornumber: 102
//= in frame: 2^62 * 4 fails: yes
//= in frame: &errornumber: 203
//= in frame: string(): ""
//= in frame: string(7): "7"
//= in frame: string(1, 2, 3): "123"
//= body: L := list(2, "x"); L[2] := "y"; L[2]: "y"
//= body: L[3] fails: yes
//= the tend chain as before: yes
#include "rt.h"

#define ERR_CONV 1
#include "kit_main.h"

struct PF01_main {
   KIT_FRAME_HEAD(12)
   };

static int P01_main(r_nargs, r_args, r_rslt, r_s_cont)
int r_nargs;
dptr r_args;
dptr r_rslt;
continuation r_s_cont;
{
   struct PF01_main r_f;
   struct tend_desc *before;
   int sig, same = 1;

   CURTSTATE_AND_CE();
   (void)r_nargs; (void)r_args;
   KIT_ENTER(12);
   before = tend;

   /* &error := -1: every error converts to failure. */
   kit_kw_error(0, NULL, &r_f.t.d[0], NULL);
   r_f.t.d[1] = kit_int(-1);
   kit_op_asgn(2, &r_f.t.d[0], &r_f.t.d[2], NULL);

   /* abs converts its string argument in place: in its own frame. */
   r_f.t.d[0] = kit_str("-12");
   sig = kit_direct1(&kit_rt_fn_abs, &r_f.t.d[1], &r_f.t.d[0]);
   printf("abs(\"-12\"): %s %ld\n", sig == A_Continue ? "succeeds" : "fails", (long)IntVal(r_f.t.d[1]));
   kit_show("the argument after", &r_f.t.d[0]);
   same &= tend == before;

   r_f.t.d[0] = kit_str("ab");
   r_f.t.d[1] = kit_str("cd");
   kit_direct2(&kit_rt_op_cat, &r_f.t.d[2], &r_f.t.d[0], &r_f.t.d[1]);
   kit_show("the operand x after", &r_f.t.d[0]);
   kit_show("\"ab\" || \"cd\"", &r_f.t.d[2]);
   same &= tend == before;

   /* The variable part of string(x...): none, one, two, and three (the
      general frame). */
   r_f.t.d[0] = kit_int(7);
   r_f.t.d[1] = kit_str("x");
   kit_direct(&kit_rt_fn_string, &r_f.t.d[3], -1, &r_f.t.d[0], 0);
   kit_show("string()", &r_f.t.d[3]);
   kit_direct(&kit_rt_fn_string, &r_f.t.d[3], -1, &r_f.t.d[0], 1);
   kit_show("string(7)", &r_f.t.d[3]);
   kit_direct(&kit_rt_fn_string, &r_f.t.d[3], -1, &r_f.t.d[0], 2);
   kit_show("string(7, \"x\")", &r_f.t.d[3]);
   r_f.t.d[4] = kit_int(1);
   r_f.t.d[5] = kit_int(2);
   r_f.t.d[6] = kit_int(3);
   kit_direct(&kit_rt_fn_string, &r_f.t.d[3], -1, &r_f.t.d[4], 3);
   kit_show("string(1, 2, 3)", &r_f.t.d[3]);
   same &= tend == before;

   /* A failure leaves the result slot as it was. */
   r_f.t.d[0] = kit_str("z");
   r_f.t.d[3] = kit_str("kept");
   sig = kit_direct1(&kit_rt_fn_integer, &r_f.t.d[3], &r_f.t.d[0]);
   printf("integer(\"z\") fails: %s\n", sig == A_Resume ? "yes" : "no");
   kit_show("the result slot after", &r_f.t.d[3]);
   same &= tend == before;

   r_f.t.d[0] = kit_str("x");
   sig = kit_direct1(&kit_rt_fn_abs, &r_f.t.d[3], &r_f.t.d[0]);
   printf("abs(\"x\") fails: %s\n", sig == A_Resume ? "yes" : "no");
   kit_kw_errornumber(0, NULL, &r_f.t.d[3], NULL);
   kit_show("&errornumber", &r_f.t.d[3]);
   same &= tend == before;

   r_f.t.d[0] = kit_int((word)1 << 62);
   r_f.t.d[1] = kit_int(4);
   sig = kit_direct2(&kit_rt_op_mult, &r_f.t.d[3], &r_f.t.d[0], &r_f.t.d[1]);
   printf("2^62 * 4 fails: %s\n", sig == A_Resume ? "yes" : "no");
   kit_kw_errornumber(0, NULL, &r_f.t.d[3], NULL);
   kit_show("&errornumber", &r_f.t.d[3]);
   same &= tend == before;

   /* The in-frame entries: a frame of the result slot and the values, the
      slot after it (d[3]) the caller's own. */
   r_f.t.d[0] = nulldesc;
   r_f.t.d[1] = kit_str("-12");
   sig = kit_run1(&r_f.t.d[0], &kit_rt_fn_abs);
   printf("in frame: abs(\"-12\") %s: %ld\n", sig == A_Continue ? "succeeds" : "fails",
          (long)IntVal(r_f.t.d[0]));
   same &= tend == before;

   /* Concatenations that allocate with the operands only in the frame; the
      result of the first is the left operand of the second. */
   r_f.t.d[3] = kit_str("kept");
   r_f.t.d[4] = nulldesc;
   r_f.t.d[5] = kit_str("ab");
   r_f.t.d[6] = kit_str("cd");
   kit_run2(&r_f.t.d[4], &kit_rt_op_cat);
   r_f.t.d[5] = r_f.t.d[4];
   r_f.t.d[4] = nulldesc;
   r_f.t.d[6] = kit_str("ef");
   kit_run2(&r_f.t.d[4], &kit_rt_op_cat);
   kit_show("in frame: \"ab\" || \"cd\" || \"ef\"", &r_f.t.d[4]);
   kit_show("in frame: the slot after the frame", &r_f.t.d[3]);
   same &= tend == before;

   r_f.t.d[0] = nulldesc;
   r_f.t.d[1] = kit_str("z");
   sig = kit_run1(&r_f.t.d[0], &kit_rt_fn_integer);
   printf("in frame: integer(\"z\") fails: %s\n", sig == A_Resume ? "yes" : "no");
   r_f.t.d[1] = kit_str("x");
   sig = kit_run1(&r_f.t.d[0], &kit_rt_fn_abs);
   printf("in frame: abs(\"x\") fails: %s\n", sig == A_Resume ? "yes" : "no");
   kit_kw_errornumber(0, NULL, &r_f.t.d[7], NULL);
   kit_show("in frame: &errornumber", &r_f.t.d[7]);
   r_f.t.d[1] = kit_int((word)1 << 62);
   r_f.t.d[2] = kit_int(4);
   sig = kit_run2(&r_f.t.d[0], &kit_rt_op_mult);
   printf("in frame: 2^62 * 4 fails: %s\n", sig == A_Resume ? "yes" : "no");
   kit_kw_errornumber(0, NULL, &r_f.t.d[7], NULL);
   kit_show("in frame: &errornumber", &r_f.t.d[7]);
   same &= tend == before;

   kit_runv(0, &r_f.t.d[0], &kit_rt_fn_string);
   kit_show("in frame: string()", &r_f.t.d[0]);
   r_f.t.d[1] = kit_int(7);
   kit_runv(1, &r_f.t.d[0], &kit_rt_fn_string);
   kit_show("in frame: string(7)", &r_f.t.d[0]);
   r_f.t.d[1] = kit_int(1);
   r_f.t.d[2] = kit_int(2);
   r_f.t.d[3] = kit_int(3);
   kit_runv(3, &r_f.t.d[0], &kit_rt_fn_string);
   kit_show("in frame: string(1, 2, 3)", &r_f.t.d[0]);
   same &= tend == before;

   /* Assignment and subscript take variables: L is d[8], the element
      variable d[9], the index d[10]. */
   r_f.t.d[0] = kit_int(2);
   r_f.t.d[1] = kit_str("x");
   kit_fn_list(2, &r_f.t.d[0], &r_f.t.d[8], NULL);
   r_f.t.d[10] = kit_int(2);
   r_f.t.d[0].dword = D_Var;
   r_f.t.d[0].vword.descptr = &r_f.t.d[8];
   kit_body2(&kit_rt_op_subsc, &r_f.t.d[9], (continuation)NULL, &r_f.t.d[0], &r_f.t.d[10]);
   r_f.t.d[1] = kit_str("y");
   kit_body2(&kit_rt_op_asgn, &r_f.t.d[11], (continuation)NULL, &r_f.t.d[9], &r_f.t.d[1]);
   kit_body2(&kit_rt_op_subsc, &r_f.t.d[9], (continuation)NULL, &r_f.t.d[0], &r_f.t.d[10]);
   kit_show("body: L := list(2, \"x\"); L[2] := \"y\"; L[2]", &r_f.t.d[9]);
   r_f.t.d[10] = kit_int(3);
   sig = kit_body2(&kit_rt_op_subsc, &r_f.t.d[9], (continuation)NULL, &r_f.t.d[0], &r_f.t.d[10]);
   printf("body: L[3] fails: %s\n", sig == A_Resume ? "yes" : "no");
   same &= tend == before;

   printf("the tend chain as before: %s\n", same ? "yes" : "no");
   tend = r_f.t.previous;
   return A_Continue;
   }
