/* A program compiled with debugging: its frames name their procedure,
   so variable() finds the running procedure's parameter, local and
   static by name and name() names them; &line and &file follow the
   code's position; a run-time error reports that position and ends with
   the traceback. */
//= variable("x") := 5 gives x: 5
//= variable("s") := "st" gives s: "st"
//= variable("args") is the argument list: yes
//= name(x): "x"
//= name(args): "args"
//= name(s): "s"
//= &line: 7
//= &file: "debug.trk"
//status 1
//stderr Run-time error 102
//stderr File debug.trk; Line 9
//stderr Traceback:
//stderr from line 9 in debug.trk
#define DEBUG_INFO
#include "rt.h"

#define NGlobals 1
#define NDisp 0
#define NStatics 1
#define ERR_CONV 0
static struct {word dword; union block *vword;} init_globals[NGlobals] = {
   {D_Null} /* place holder */
   };
struct sdescrip init_gnames[1];
struct b_proc *builtins[1];
struct descrip statics[1] = {
   {D_Null},
   };
#include "kit_main.h"

B_IProc(4) BP01_main = {T_Proc, 17, P01_main, 1, 1, 1, 0, {
   {4, "main"},
   {4, "args"},
   {1, "x"},
   {1, "s"},
   }};

/* d[0] the local x, d[1] d[2] d[3] temporaries, d[4] the parameter. */
struct PF01_main {
   KIT_FRAME_HEAD(5)
   struct debug debug;
   };

static void named(const char *what, dptr var) {
   struct descrip r;
   kit_fn_name(1, var, &r, NULL);
   kit_show(what, &r);
   }

static int P01_main(r_nargs, r_args, r_rslt, r_s_cont)
int r_nargs;
dptr r_args;
dptr r_rslt;
continuation r_s_cont;
{
   struct PF01_main r_f;
   struct descrip v;

   CURTSTATE_AND_CE();
   CStackCheck(&r_f);
   KIT_ENTER_ARGS(4, 1);
   r_f.debug.old_line = line_num;
   r_f.debug.old_fname = file_name;
   r_f.debug.proc = (struct b_proc *)&BP01_main;
   if (k_trace) ctrace();
   ++k_level;

   file_name = "debug.trk";
   line_num = 3;
   r_f.t.d[1] = kit_str("x");
   kit_fn_variable(1, &r_f.t.d[1], &r_f.t.d[1], NULL);
   r_f.t.d[2] = kit_int(5);
   kit_op_asgn(2, &r_f.t.d[1], &r_f.t.d[3], NULL);
   kit_show("variable(\"x\") := 5 gives x", &r_f.t.d[0]);
   r_f.t.d[1] = kit_str("s");
   kit_fn_variable(1, &r_f.t.d[1], &r_f.t.d[1], NULL);
   r_f.t.d[2] = kit_str("st");
   kit_op_asgn(2, &r_f.t.d[1], &r_f.t.d[3], NULL);
   kit_show("variable(\"s\") := \"st\" gives s", &statics[0]);
   r_f.t.d[1] = kit_str("args");
   kit_fn_variable(1, &r_f.t.d[1], &r_f.t.d[1], NULL);
   deref(&r_f.t.d[1], &v);
   printf("variable(\"args\") is the argument list: %s\n",
          v.dword == D_List && BlkLoc(v) == BlkLoc(r_f.t.d[4]) ? "yes" : "no");

   r_f.t.d[1].dword = D_Var;
   r_f.t.d[1].vword.descptr = &r_f.t.d[0];
   named("name(x)", &r_f.t.d[1]);
   r_f.t.d[1].vword.descptr = &r_f.t.d[4];
   named("name(args)", &r_f.t.d[1]);
   r_f.t.d[1].vword.descptr = &statics[0];
   named("name(s)", &r_f.t.d[1]);

   line_num = 7;
   kit_kw_line(0, NULL, &r_f.t.d[1], NULL);
   kit_show("&line", &r_f.t.d[1]);
   kit_kw_file(0, NULL, &r_f.t.d[1], NULL);
   kit_show("&file", &r_f.t.d[1]);
   fflush(stdout);

   line_num = 9;
   r_f.t.d[1] = kit_str("x");
   r_f.t.d[2] = kit_int(1);
   kit_op_plus(2, &r_f.t.d[1], &r_f.t.d[3], NULL);
   return A_Continue;
   }
