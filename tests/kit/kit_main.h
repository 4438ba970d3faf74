/* The C main of a compiled program, as tarkc writes it, for the cases of
   this folder. The case defines before including this: ERR_CONV (0 or 1);
   NGlobals, NDisp (the globals in use, 0 for a place holder),
   init_globals, init_gnames, builtins, NStatics with statics (without
   NGlobals, the place holders of a program with none); and the procedure
   P01_main; with OP_TBL defined, also init_op_tbl and op_tbl_sz; with
   DEBUG_INFO defined, the program is compiled with debugging (-fd). */
#ifndef NGlobals
/* A program without globals or statics: the one place holder each. */
#define NGlobals 1
#define NDisp 0
#define NStatics 0
static struct {
  word dword;
  union block *vword;
} init_globals[NGlobals] = {
    {D_Null} /* place holder */
};
struct sdescrip init_gnames[1];
struct b_proc *builtins[1];
struct descrip statics[1];
#endif
#ifndef OP_TBL
static B_IProc(2) init_op_tbl[1];
int op_tbl_sz = 0;
#endif
int n_globals = NDisp;
int n_statics = NStatics;

static int P01_main(int r_nargs, dptr r_args, dptr r_rslt, continuation r_s_cont);

static int program_main(argc, argv)
int argc;
char **argv;
{
  struct {
    struct tend_desc *previous;
    int num;
    struct descrip arg_lst;
  } t;

  dynrec_start_set(0);
  op_tbl = (struct b_proc *)init_op_tbl;
  globals = (dptr)init_globals;
  eglobals = &globals[NDisp];
  gnames = (dptr)init_gnames;
  egnames = &gnames[NDisp];
  estatics = &statics[NStatics];
#ifdef DEBUG_INFO
  debug_info = 1;
  line_info = 1;
  file_name = "";
  line_num = 0;
#else
  debug_info = 0;
  line_info = 0;
#endif
  err_conv = ERR_CONV;
  largeints = 0;
  typinfer = 1;
  struct b_coexpr *curtstate_ce;
  struct threadstate *curtstate;
  pthread_key_create(&tstate_key, NULL);
  init_threads();
  global_curtstate = &roottstate;

  init(*argv, &argc, argv, 0);
#if UNIX
  fpath_add("/nonexistent/velmar-kit/bin");
#endif /* UNIX */
  curtstate = &roottstate;
  curtstate_ce = curtstate->c;

  t.arg_lst = nulldesc;
  t.num = 1;
  t.previous = NULL;
  tend = (struct tend_desc *)&t;
  cmd_line(argc, argv, &t.arg_lst);

  P01_main(1, &t.arg_lst, &trashcan, (continuation)NULL);
  fflush(stdout);
  c_exit(EXIT_SUCCESS);
}

int main(int argc, char **argv) { return kit_main(program_main, argc, argv); }

/* Helpers of the cases. */
static inline struct descrip kit_str(char *s) {
  struct descrip d;
  d.dword = (word)strlen(s);
  d.vword.sptr = s;
  return d;
}
static inline struct descrip kit_int(word i) {
  struct descrip d;
  d.dword = D_Integer;
  d.vword.integr = i;
  return d;
}
static inline void kit_show(const char *what, dptr d) {
  struct descrip v;
  deref(d, &v);
  if (Qual(v))
    printf("%s: \"%.*s\"\n", what, (int)StrLen(v), StrLoc(v));
  else if (v.dword == D_Integer)
    printf("%s: %ld\n", what, (long)IntVal(v));
  else if (v.dword == D_Null)
    printf("%s: &null\n", what);
  else
    printf("%s: type %d\n", what, Type(v));
}

/* A procedure frame as tarkc lays it out, up to its n tended descriptors
   (the case adds its own words after it). */
#define KIT_FRAME_HEAD(n)       \
  struct p_frame *old_pfp;      \
  dptr old_argp;                \
  dptr rslt;                    \
  continuation succ_cont;       \
  struct {                      \
    struct tend_desc *previous; \
    int num;                    \
    struct descrip d[n];        \
  } t;

/* The steps of every entry: frame r_f links to the one before, and its
   descriptors go on the tended list. */
#define KIT_LINK()              \
  r_f.old_pfp = pfp;            \
  pfp = (struct p_frame *)&r_f; \
  r_f.old_argp = glbl_argp;     \
  r_f.rslt = r_rslt;            \
  r_f.succ_cont = r_s_cont
#define KIT_TEND()       \
  r_f.t.previous = tend; \
  tend = (struct tend_desc *)&r_f.t

/* The entry of a procedure without parameters, as tarkc writes it: its n
   descriptors start null, and no argument pointer. */
#define KIT_ENTER(n)                                                 \
  do {                                                               \
    int kit_i;                                                       \
    KIT_LINK();                                                      \
    for (kit_i = 0; kit_i < (n); ++kit_i) r_f.t.d[kit_i] = nulldesc; \
    glbl_argp = NULL;                                                \
    r_f.t.num = (n);                                                 \
    KIT_TEND();                                                      \
  } while (0)

/* The entry of a procedure with np parameters after its nl locals: the
   arguments it is called with come dereferenced into the parameters (null
   for those missing), the argument pointer at the first. */
#define KIT_ENTER_ARGS(nl, np)                                        \
  do {                                                                \
    int kit_i;                                                        \
    KIT_LINK();                                                       \
    for (kit_i = 0; kit_i < (nl); ++kit_i) r_f.t.d[kit_i] = nulldesc; \
    for (kit_i = 0; kit_i < (np); ++kit_i)                            \
      if (kit_i < r_nargs)                                            \
        DerefAny(&r_args[kit_i], &r_f.t.d[kit_i + (nl)]);             \
      else                                                            \
        r_f.t.d[kit_i + (nl)] = nulldesc;                             \
    glbl_argp = &r_f.t.d[nl];                                         \
    r_f.t.num = (nl) + (np);                                          \
    KIT_TEND();                                                       \
  } while (0)

/* The return of either: the frame, the tended list and the argument pointer go
   back to the caller's. */
#define KIT_LEAVE()           \
  do {                        \
    tend = r_f.t.previous;    \
    pfp = r_f.old_pfp;        \
    glbl_argp = r_f.old_argp; \
  } while (0)
