/*
 * The kit's operations that compiled code expands in line: the common
 * arithmetic, the numeric comparisons, the integer ranges, the
 * character-set keywords, the size of strings and structures, the
 * subscript of a string variable or of a list, the lexical comparisons
 * and the scanning functions tab, move, upto, any and many. rsources.py
 * puts each declaration here in place of the generated stub of the same
 * name (the abstract table keeps its row). Each description does in C only
 * what the virtual machine's routine does for word integers and reals, and
 * hands every other case to that routine: a word result that overflows,
 * a division by zero, large integers and the ranges whose bounds are not
 * word integers go through kit_int2 / kit_int1 / kit_op2 / kit_bodyN, so
 * errors, their values and large results are the machine's own. Without
 * large integers (tarkc without -fl) a large result is error 203 there.
 * Likewise for strings, structures and scanning: the common case in C,
 * anything else (a conversion, an array's subscript, an explicit range) the
 * routine's, through kit_directN / kit_bodyN / kit_op2.
 */

@# The binary arithmetic and the numeric comparisons differ from one another
@# only in their operator, name and description, and in the C of the word
@# and real cases: each family is a template, and each operator a row.
@#
@# Addition, subtraction, multiplication: the word case through the
@# compiler's overflow check (OVERFLOW names __builtin_OVERFLOW_overflow).
@template checked NAME SYM TEXT OVERFLOW
"x ${SYM} y - ${TEXT}"
operator{1} ${SYM} ${NAME}(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            C_integer r;
            struct descrip d;
            if (!__builtin_${OVERFLOW}_overflow(x, y, &r))
               return C_integer r;
            if (!kit_int2(&kit_rt_op_${NAME}, x, y, &d))
               errorfail;
            return d;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_${NAME}, &x, &y, &d))
               errorfail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            double r;
            r = x ${SYM} y;
            if (__builtin_isinf(r))
               runerr(204);
            return C_double r;
            }
         }
      }
end
@end
@#
@# Division and remainder: a zero or -1 divisor of words, and a zero real
@# divisor, go to the machine's routine or error 204; REAL is the C of the
@# real result.
@template divided NAME SYM TEXT REAL
"x ${SYM} y - ${TEXT}"
operator{1} ${SYM} ${NAME}(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (y != 0 && y != -1)
               return C_integer x ${SYM} y;
            if (!kit_int2(&kit_rt_op_${NAME}, x, y, &d))
               errorfail;
            return d;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_${NAME}, &x, &y, &d))
               errorfail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            double r;
            if (y == 0.0)
               runerr(204);
            r = ${REAL};
            if (__builtin_isinf(r))
               runerr(204);
            return C_double r;
            }
         }
      }
end
@end
@#
@# The numeric comparisons: C is the C operator of the operator SYM.
@template compare NAME SYM C TEXT
"x ${SYM} y - numerically ${TEXT}: y as it was compared"
operator{0,1} ${SYM} ${NAME}(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            if (x ${C} y)
               return C_integer y;
            fail;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_${NAME}, &x, &y, &d))
               fail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            if (x ${C} y)
               return C_double y;
            fail;
            }
         }
      }
end
@end
@#
@# The character-set keywords: NAME is the keyword and the machine's set.
@template cset_keyword NAME TEXT
"&${NAME} - ${TEXT}"
keyword{1} ${NAME}
   abstract { return cset }
   inline { return cset(&k_${NAME}); }
end
@end
@checked plus + addition add
@checked minus - subtraction sub
@checked mult * multiplication mul
@divided div / division "x / y"
@divided mod % remainder "__builtin_fmod(x, y)"

"-x - negation"
operator{1} - neg(x)
   if cnv:(exact)C_integer(x) then {
      abstract { return integer }
      inline {
         struct descrip d;
         if (x != kit_min_word)
            return C_integer -x;
         if (!kit_int1(&kit_rt_op_neg, x, &d))
            errorfail;
         return d;
         }
      }
   else {
      abstract { return integer ++ real }
      body {
         KitPass(kit_body1(&kit_rt_op_neg, r_rslt, (continuation)NULL, &x));
         if (kit_never) return nulldesc;
         errorfail;
         }
      }
end

@compare numlt < < "less than"
@compare numle <= <= "less than or equal"
@compare numgt > > "greater than"
@compare numge >= >= "greater than or equal"
@compare numeq = == equal
@compare numne ~= != "not equal"

"i to j by k - the integers (or reals) from i by k while not past j"
operator{*} ... toby(i, j, k)
   if cnv:(exact)C_integer(k) && cnv:(exact)C_integer(i) && cnv:C_integer(j) then {
      abstract { return integer }
      inline {
         C_integer v, e, by;
         by = k;
         if (by == 0) {
            kit_int_error(211, 0);
            errorfail;
            }
         v = i;
         e = j;
         while (by > 0 ? v <= e : v >= e) {
            suspend C_integer v;
            if (__builtin_add_overflow(v, by, &v))
               break;
            }
         fail;
         }
      }
   else {
      abstract { return integer ++ real }
      body {
         KitPass(kit_body3(&kit_rt_op_toby, r_rslt, r_s_cont, &i, &j, &k));
         suspend nulldesc;
         fail;
         }
      }
end

"i to j - the integers (or reals) from i by 1 while not past j"
operator{*} ... to(i, j)
   if cnv:(exact)C_integer(i) && cnv:C_integer(j) then {
      abstract { return integer }
      inline {
         C_integer v, e;
         v = i;
         e = j;
         if (v <= e)
            for (;;) {
               suspend C_integer v;
               if (v == e)
                  break;
               v++;
               }
         fail;
         }
      }
   else {
      abstract { return integer ++ real }
      body {
         KitPass(kit_body2(&kit_rt_op_to, r_rslt, r_s_cont, &i, &j));
         suspend nulldesc;
         fail;
         }
      }
end

/* The character-set keywords: the machine's own constant sets. */
@cset_keyword ascii "the 128 characters of ASCII"
@cset_keyword cset "all 256 characters"
@cset_keyword digits "the ten digits"
@cset_keyword lcase "the lower-case letters"
@cset_keyword letters "the letters"
@cset_keyword ucase "the upper-case letters"

@# The operations below that produce one result test in C the descriptor
@# word of each value whose type they rely on (cheaper than the machine's
@# routine, which they call otherwise: a value of any other type, or one of
@# a type that inference could not tell exactly). The generators (tab,
@# move, upto) rely on inference for their argument, as the arithmetic
@# does.
"*x - the size of x: a string's length, the number of a list's, a set's or a table's elements, the number of a record's fields"
operator{1} * size(x)
   abstract { return integer }
   inline {
      struct descrip d;
      if (Qual(x))
         return C_integer StrLen(x);
      if (x.dword == D_List)
         return C_integer BlkLoc(x)->List.size;
      /* A set's header begins as a table's: the count is the same word. */
      if (x.dword == D_Table || x.dword == D_Set)
         return C_integer BlkLoc(x)->Table.size;
      /* A method-binding record (its constructor's ndynam is -3) hides
         its first two fields. */
      if (x.dword == D_Record)
         return C_integer BlkLoc(x)->Record.recdesc->Proc.nparam -
            (BlkLoc(x)->Record.recdesc->Proc.ndynam == -3 ? 2 : 0);
      if (kit_direct1(&kit_rt_op_size, &d, &x) == A_Resume)
         errorfail;
      return d;
      }
end

@# The lexical comparisons of two strings; any other operand (a number to
@# convert, a value that is no string) goes to the machine's routine.
@# ORDER is the C that compares x with y into the variable that DECL
@# declares, TEST the C condition on it.
@template lexical NAME SYM TEXT DECL ORDER TEST
"x ${SYM} y - lexically ${TEXT}: y as it was compared"
operator{0,1} ${SYM} ${NAME}(x, y)
   abstract { return string }
   if is:string(x) && is:string(y) then
      inline {
         struct descrip d;
         word n;
         ${DECL}
         if (!Qual(x) || !Qual(y)) {
            if (kit_op2(&kit_rt_op_${NAME}, &x, &y, &d))
               return d;
            fail;
            }
         n = StrLen(x) < StrLen(y) ? StrLen(x) : StrLen(y);
         ${ORDER}
         if (${TEST})
            return y;
         fail;
         }
   else
      body {
         KitPass(kit_direct2(&kit_rt_op_${NAME}, r_rslt, &x, &y));
         if (kit_never) return nulldesc;
         fail;
         }
end
@end
@#
@# Equality needs no order: the lengths, then the characters. The order:
@# the characters up to the shorter length as unsigned bytes, then the
@# lengths.
@lexical lexeq == equal "int same;" "same = StrLen(x) == StrLen(y) && (n == 0 || memcmp(StrLoc(x), StrLoc(y), (uword)n) == 0);" same

@lexical lexne ~== "not equal" "int same;" "same = StrLen(x) == StrLen(y) && (n == 0 || memcmp(StrLoc(x), StrLoc(y), (uword)n) == 0);" !same

@lexical lexlt << "less than" "int len_cmp;" "len_cmp = n > 0 ? memcmp(StrLoc(x), StrLoc(y), (uword)n) : 0; if (len_cmp == 0) len_cmp = StrLen(x) < StrLen(y) ? -1 : StrLen(x) > StrLen(y);" "len_cmp < 0"

@lexical lexle <<= "less than or equal" "int len_cmp;" "len_cmp = n > 0 ? memcmp(StrLoc(x), StrLoc(y), (uword)n) : 0; if (len_cmp == 0) len_cmp = StrLen(x) < StrLen(y) ? -1 : StrLen(x) > StrLen(y);" "len_cmp <= 0"

@lexical lexgt >> "greater than" "int len_cmp;" "len_cmp = n > 0 ? memcmp(StrLoc(x), StrLoc(y), (uword)n) : 0; if (len_cmp == 0) len_cmp = StrLen(x) < StrLen(y) ? -1 : StrLen(x) > StrLen(y);" "len_cmp > 0"

@lexical lexge >>= "greater than or equal" "int len_cmp;" "len_cmp = n > 0 ? memcmp(StrLoc(x), StrLoc(y), (uword)n) : 0; if (len_cmp == 0) len_cmp = StrLen(x) < StrLen(y) ? -1 : StrLen(x) > StrLen(y);" "len_cmp >= 0"

@# The scanning functions read &subject and &pos through curtstate, the
@# thread's state, which every function of compiled code and every
@# operation function of the kit has at hand.
@#
@# any and many of a cset on &subject from &pos (the string and the range
@# left to their defaults); any other arguments go to the machine's
@# routine. STEP is the C that moves k over the characters in c from &pos,
@# below e, and fails where the function fails.
@template cset_scan NAME TEXT STEP
"${NAME}(c, s, i, j) - ${TEXT}"
function{0,1} ${NAME}(c, s, i, j)
   abstract { return integer }
   if is:cset(c) && is:null(s) && is:null(i) && is:null(j) then
      inline {
         struct descrip d;
         unsigned int *bits;
         char *str;
         word k, e;
         if (c.dword != D_Cset) {
            if (kit_direct4(&kit_rt_fn_${NAME}, &d, &c, &s, &i, &j) == A_Resume)
               fail;
            return d;
            }
         k = k_pos;
         e = StrLen(k_subject) + 1;
         if (e < k) {  /* the range in order, as the routine takes it */
            k = e;
            e = k_pos;
            }
         bits = BlkLoc(c)->Cset.bits;
         str = StrLoc(k_subject);
         ${STEP}
         return C_integer k;
         }
   else
      body {
         KitPass(kit_direct4(&kit_rt_fn_${NAME}, r_rslt, &c, &s, &i, &j));
         if (kit_never) return nulldesc;
         fail;
         }
end
@end
@cset_scan any "the position after the character at &pos of &subject when it is in c" "if (k == e || !((bits[(unsigned char)str[k - 1] >> 5] >> ((unsigned char)str[k - 1] & 31)) & 1)) fail; k++;"

@cset_scan many "the position after the longest run of characters in c at &pos of &subject" "{ word f; f = k; while (k < e && ((bits[(unsigned char)str[k - 1] >> 5] >> ((unsigned char)str[k - 1] & 31)) & 1)) k++; if (k == f) fail; }"

@# x[y] of a string variable x and a word integer y: the substring
@# variable of the one character, over x's own variable when x is a
@# substring variable (so that an assignment changes the string that x is
@# part of); a position out of range fails. x[y] of a list (a value or
@# the value of a variable) and a word integer y: the variable of the
@# element, its slot in the element block that holds it; y from 1 to *x
@# counts from the front, from -*x to -1 from the back, and anything else
@# (0 too) fails. An array (a list with no element blocks), a list shared
@# between threads (which the routine walks under its mutex) and a program
@# under monitoring (the routine reports the subscript) take the
@# routine's path, as does every other subscript (of a table, a record, a
@# string value, an index to convert). The tests are the C's alone: its
@# description adds no decision to the subscript, whose arguments and
@# result are where the routine's call would have them.
"x[y] - the element y of x, as a variable where it can be assigned"
operator{0,1} [] subsc(underef x, underef y)
   abstract {
      store[store[type(x)].tbl_key] = type(y)
      return (store[type(x)] ** (string ++ cset ++ integer ++ real) then string ++ (type(x) ** variable then (store[type(x)] ** string then new tvsubs(type(x))))) ++ store[type(x)].lst_elem ++ store[type(x)].all_fields ++ store[type(x)].tbl_val ++ store[store[type(x)].tbl_dflt] ++ (store[type(x)] ** file then any_value ++ variable)
      }
   inline {
      /* v and w hold values only until the substring variable is made,
         which keeps its own copy of v across its allocation. */
      struct descrip d, v, w;
      word n, k;
      /* A plain variable (no offset) holds its value where it points. */
      if (x.dword == D_Var)
         v = *VarLoc(x);
      else if (Var(x))
         deref(&x, &v);
      else
         v = x;
      /* A string value is the routine's (it converts and copies). */
      if (Qual(v) ? !Var(x) : v.dword != D_List)
         goto routine;
      if (y.dword == D_Var)
         w = *VarLoc(y);
      else if (Var(y))
         deref(&y, &w);
      else
         w = y;
      if (w.dword != D_Integer)
         goto routine;
      k = IntVal(w);
      if (v.dword == D_List) {
         struct b_list *h;
         union block *b;
         word s;
         h = &BlkLoc(v)->List;
         if (h->listtail == NULL || h->shared != 0 || cur_program->eventmask.dword != D_Null)
            goto routine;
         n = h->size;
         if (k == 0 || k < -n || k > n)
            fail;
         if (k < 0)
            k += n + 1;
         /* Nothing allocates from here to the result: the blocks stay. */
         b = h->listhead;
         k--;
         while (k >= b->Lelem.nused) {
            k -= b->Lelem.nused;
            b = b->Lelem.listnext;
            }
         s = b->Lelem.first + k;
         if (s >= b->Lelem.nslots)
            s -= b->Lelem.nslots;
         d.dword = D_Var | (word)((offsetof(struct b_lelem, lslots) + s * sizeof(struct descrip)) / sizeof(word));
         d.vword.bptr = b;
         return d;
         }
      n = StrLen(v);
      if (k == 0 || k < -n || k > n)
         fail;
      if (k < 0)
         k += n + 1;
      v = x;
      if (x.dword == D_Tvsubs) {
         k += BlkLoc(x)->Tvsubs.sspos - 1;
         v = BlkLoc(x)->Tvsubs.ssvar;
         }
      (void)v;  /* a result nobody uses is not made */
      (void)k;
      return tvsubs(&v, k, 1);
   routine:
      if (kit_body2(&kit_rt_op_subsc, &d, (continuation)NULL, &x, &y) == A_Resume)
         fail;
      return d;
      }
end

@# tab and move of a word integer: &pos moves to NEW (from the old
@# position p, with n the subject's length; a position out of range fails),
@# the characters between become the result, and resumed, &pos goes back
@# (error 205 when the subject has become too short for it). Any other
@# argument goes to the machine's routine.
@template scan_move NAME TEXT NEW
"${NAME}(i) - ${TEXT}"
function{*} ${NAME}(i)
   abstract { return string }
   if cnv:(exact)C_integer(i) then
      inline {
         word p, n, np;
         p = k_pos;
         n = StrLen(k_subject);
         (void)p;  /* only the resumption reads p, and a bounded call has none */
         ${NEW}
         k_pos = np;
         suspend string(np < p ? p - np : np - p, StrLoc(k_subject) + (np < p ? np : p) - 1);
         if (p > StrLen(k_subject) + 1) {
            kit_int_error(205, k_pos);
            errorfail;
            }
         k_pos = p;
         fail;
         }
   else
      body {
         KitPass(kit_body1(&kit_rt_fn_${NAME}, r_rslt, r_s_cont, &i));
         suspend nulldesc;
         fail;
         }
end
@end
@scan_move tab "the characters from &pos to position i of &subject, &pos moved to i" "if (i < -n || i > n + 1) fail; np = i > 0 ? i : i + n + 1;"

@scan_move move "the next i characters of &subject (before &pos when i is negative), &pos moved past them" "if (__builtin_add_overflow(p, i, &np) || np < 1 || np > n + 1) fail;"

"upto(c, s, i, j) - the positions of &subject from &pos whose characters are in c"
function{*} upto(c, s, i, j)
   abstract { return integer }
   if is:cset(c) && is:null(s) && is:null(i) && is:null(j) then
      inline {
         /* The subject as it was at the call, and the set's members, kept
            across the suspensions (&subject may change meanwhile). */
         tended struct descrip subj;
         unsigned int bits[8];
         word k, e;
         subj = k_subject;
         memcpy(bits, BlkLoc(c)->Cset.bits, sizeof bits);
         k = k_pos;
         e = StrLen(subj) + 1;
         if (e < k) {
            k = e;
            e = k_pos;
            }
         for (; k < e; k++)
            if ((bits[(unsigned char)StrLoc(subj)[k - 1] >> 5] >> ((unsigned char)StrLoc(subj)[k - 1] & 31)) & 1)
               suspend C_integer k;
         fail;
         }
   else
      body {
         KitPass(kit_body4(&kit_rt_fn_upto, r_rslt, r_s_cont, &c, &s, &i, &j));
         suspend nulldesc;
         fail;
         }
end
