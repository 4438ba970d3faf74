/* Variables and invocation as compiled code uses them: a list element
   variable from subsc, assigned through asgn and read back; find invoked
   by the string "find" (a global of the program with its built-in block)
   and reverse by a string the program does not name (the run-time's own
   table); an integer selecting an argument; &pos and &subject through
   their keyword entries and the k_pos word. */
//= element is a variable: yes
//= L[2]: "hello"
//= asgn result is the variable: yes
//= invoke "find": 2 4 6
//= invoke "reverse": "ananab"
//= invoke 2: "second"
//= invoke 5 fails: yes
//= invoke "+": 7
//= invoke "||": "abcd"
//= invoke "[]": "hello"
//= invoke "nosuch" fails: yes
//= apply find to ["a", "banana"]: 2 4 6
//= varargs: a list of 2, the second "banana"
//= equiv: yes
//= &pos: 1
//= &pos := 4 gives: 4
//= k_pos: 4
//= &pos := 9 fails: yes
//= &subject: "banana"
//= &line: 33
//= &file: "vars.trk"
//stderr Termination dump
//stderr global identifiers:
//stderr    find
#include "rt.h"

int kit_fn_find(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);
B_IProc(1) BF01_find = {T_Proc, 11, kit_fn_find, 4, -1, 0, 0, {{4, "find"}}};

#define NGlobals 1
#define NDisp 1
#define NStatics 0
#define ERR_CONV 1
static struct {word dword; union block *vword;} init_globals[NGlobals] = {
   {D_Proc, (union block *)&BF01_find}, 
   };
struct sdescrip init_gnames[NGlobals] = {
   {4, "find"},
   };
struct b_proc *builtins[NGlobals] = {
   (struct b_proc *)&BF01_find,
   };
struct descrip statics[1];
#define OP_TBL
#define OpTblSz 1
static B_IProc(2) init_op_tbl[OpTblSz] = {
   {T_Proc, 11, kit_op_plus, 2, -1, 0, 0, {{1, "+"}}}
   };
int op_tbl_sz = OpTblSz;
#include "kit_main.h"

struct PF01_main {
   KIT_FRAME_HEAD(8)
   };

static int P02_main(void);

static int P01_main(r_nargs, r_args, r_rslt, r_s_cont)
int r_nargs;
dptr r_args;
dptr r_rslt;
continuation r_s_cont;
{
   struct PF01_main r_f;
   int r_signal;

   CURTSTATE_AND_CE();
   CStackCheck(&r_f);
   (void)r_nargs; (void)r_args;
   KIT_ENTER(8);

   /* L := list(3); L[2] := "hello" */
   r_f.t.d[1] = kit_int(3);
   kit_fn_list(1, &r_f.t.d[1], &r_f.t.d[0], NULL);
   r_f.t.d[1] = r_f.t.d[0];
   r_f.t.d[2] = kit_int(2);
   kit_op_subsc(2, &r_f.t.d[1], &r_f.t.d[3], NULL);
   printf("element is a variable: %s\n", Var(r_f.t.d[3]) ? "yes" : "no");
   r_f.t.d[4] = r_f.t.d[3];
   r_f.t.d[5] = kit_str("hello");
   kit_op_asgn(2, &r_f.t.d[4], &r_f.t.d[6], NULL);
   r_f.t.d[1] = r_f.t.d[0];
   r_f.t.d[2] = kit_int(2);
   kit_op_subsc(2, &r_f.t.d[1], &r_f.t.d[7], NULL);
   kit_show("L[2]", &r_f.t.d[7]);
   printf("asgn result is the variable: %s\n",
          Var(r_f.t.d[6]) && VarLoc(r_f.t.d[6]) == VarLoc(r_f.t.d[3]) ? "yes" : "no");

   /* "find"("a", "banana") */
   printf("invoke \"find\":");
   r_f.t.d[0] = kit_str("find");
   r_f.t.d[1] = kit_str("a");
   r_f.t.d[2] = kit_str("banana");
   invoke(3, &r_f.t.d[0], &r_f.t.d[3], P02_main);
   printf("\n");
   r_f.t.d[0] = kit_str("reverse");
   r_f.t.d[1] = kit_str("banana");
   if (invoke(2, &r_f.t.d[0], &r_f.t.d[3], NULL) == A_Continue)
      kit_show("invoke \"reverse\"", &r_f.t.d[3]);
   r_f.t.d[0] = kit_int(2);
   r_f.t.d[1] = kit_str("first");
   r_f.t.d[2] = kit_str("second");
   if (invoke(3, &r_f.t.d[0], &r_f.t.d[3], NULL) == A_Continue)
      kit_show("invoke 2", &r_f.t.d[3]);
   r_f.t.d[0] = kit_int(5);
   printf("invoke 5 fails: %s\n", invoke(3, &r_f.t.d[0], &r_f.t.d[3], NULL) == A_Resume ? "yes" : "no");
   /* With error conversion and &error 1, an error is failure. */
   kit_kw_error(0, NULL, &r_f.t.d[4], NULL);
   r_f.t.d[5] = kit_int(1);
   kit_op_asgn(2, &r_f.t.d[4], &r_f.t.d[6], NULL);
   r_f.t.d[0] = kit_str("+");
   r_f.t.d[1] = kit_int(3);
   r_f.t.d[2] = kit_int(4);
   if (invoke(3, &r_f.t.d[0], &r_f.t.d[3], NULL) == A_Continue)
      kit_show("invoke \"+\"", &r_f.t.d[3]);
   r_f.t.d[0] = kit_str("||");
   r_f.t.d[1] = kit_str("ab");
   r_f.t.d[2] = kit_str("cd");
   if (invoke(3, &r_f.t.d[0], &r_f.t.d[3], NULL) == A_Continue)
      kit_show("invoke \"||\"", &r_f.t.d[3]);
   r_f.t.d[0] = kit_str("[]");
   r_f.t.d[2] = kit_int(2);
   r_f.t.d[1] = kit_int(3);
   kit_fn_list(1, &r_f.t.d[1], &r_f.t.d[1], NULL);
   kit_op_subsc(2, &r_f.t.d[1], &r_f.t.d[3], NULL);
   r_f.t.d[4] = r_f.t.d[3];
   r_f.t.d[5] = kit_str("hello");
   kit_op_asgn(2, &r_f.t.d[4], &r_f.t.d[6], NULL);
   r_f.t.d[2] = kit_int(2);
   if (invoke(3, &r_f.t.d[0], &r_f.t.d[3], NULL) == A_Continue)
      kit_show("invoke \"[]\"", &r_f.t.d[3]);
   r_f.t.d[0] = kit_str("nosuch");
   printf("invoke \"nosuch\" fails: %s\n", invoke(1, &r_f.t.d[0], &r_f.t.d[3], NULL) == A_Resume ? "yes" : "no");
   /* find ! ["a", "banana"], and the list that varargs makes */
   r_f.t.d[1] = kit_str("a");
   r_f.t.d[2] = kit_str("banana");
   varargs(&r_f.t.d[1], 2, &r_f.t.d[4]);
   r_f.t.d[0].dword = D_Proc;
   r_f.t.d[0].vword.bptr = (union block *)&BF01_find;
   printf("apply find to [\"a\", \"banana\"]:");
   apply(&r_f.t.d[0], &r_f.t.d[4], &r_f.t.d[3], P02_main);
   printf("\n");
   r_f.t.d[5] = kit_int(2);
   kit_op_subsc(2, &r_f.t.d[4], &r_f.t.d[6], NULL);
   deref(&r_f.t.d[6], &r_f.t.d[6]);
   printf("varargs: a list of %ld, the second \"%.*s\"\n", (long)BlkLoc(r_f.t.d[4])->List.size,
          (int)StrLen(r_f.t.d[6]), StrLoc(r_f.t.d[6]));
   printf("equiv: %s\n", equiv(&r_f.t.d[6], &r_f.t.d[2]) ? "yes" : "no");

   /* &subject := "banana"; &pos := 4 */
   kit_kw_subject(0, NULL, &r_f.t.d[4], NULL);
   r_f.t.d[5] = kit_str("banana");
   kit_op_asgn(2, &r_f.t.d[4], &r_f.t.d[6], NULL);
   kit_kw_pos(0, NULL, &r_f.t.d[4], NULL);
   kit_show("&pos", &r_f.t.d[4]);
   r_f.t.d[5] = kit_int(4);
   r_signal = kit_op_asgn(2, &r_f.t.d[4], &r_f.t.d[6], NULL);
   if (r_signal == A_Continue)
      kit_show("&pos := 4 gives", &r_f.t.d[6]);
   printf("k_pos: %ld\n", (long)k_pos);
   kit_kw_pos(0, NULL, &r_f.t.d[4], NULL);
   r_f.t.d[5] = kit_int(9);
   printf("&pos := 9 fails: %s\n", kit_op_asgn(2, &r_f.t.d[4], &r_f.t.d[6], NULL) == A_Resume ? "yes" : "no");
   kit_show("&subject", &k_subject);
   file_name = "vars.trk";
   line_num = 33;
   kit_kw_line(0, NULL, &r_f.t.d[4], NULL);
   kit_show("&line", &r_f.t.d[4]);
   kit_kw_file(0, NULL, &r_f.t.d[4], NULL);
   kit_show("&file", &r_f.t.d[4]);
   /* &dump := 1: the program's end lists its globals. */
   kit_kw_dump(0, NULL, &r_f.t.d[4], NULL);
   r_f.t.d[5] = kit_int(1);
   kit_op_asgn(2, &r_f.t.d[4], &r_f.t.d[6], NULL);

   KIT_LEAVE();
   return A_Continue;
   }

static int P02_main()
   {
   register struct PF01_main *r_pfp;
   CURTSTATE_AND_CE();

   r_pfp  = (struct PF01_main *)pfp;
   printf(" %ld", (long)IntVal(r_pfp->t.d[3]));
   return A_Resume;
   }
