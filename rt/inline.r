/*
 * The kit's operations that compiled code expands in line: the common
 * arithmetic, the numeric comparisons, the integer ranges and the
 * character-set keywords. rsources.py
 * puts each declaration here in place of the generated stub of the same
 * name (the abstract table keeps its row). Each description does in C only
 * what the virtual machine's routine does for word integers and reals, and
 * hands every other case to that routine: a word result that overflows,
 * a division by zero, large integers and the ranges whose bounds are not
 * word integers go through kit_int2 / kit_int1 / kit_op2 / kit_bodyN, so
 * errors, their values and large results are the machine's own. Without
 * large integers (tarkc without -fl) a large result is error 203 there.
 */

"x + y - addition"
operator{1} + plus(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            C_integer r;
            struct descrip d;
            if (!__builtin_add_overflow(x, y, &r))
               return C_integer r;
            if (!kit_int2(&kit_rt_op_plus, x, y, &d))
               errorfail;
            return d;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_plus, &x, &y, &d))
               errorfail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            double r;
            r = x + y;
            if (__builtin_isinf(r))
               runerr(204);
            return C_double r;
            }
         }
      }
end

"x - y - subtraction"
operator{1} - minus(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            C_integer r;
            struct descrip d;
            if (!__builtin_sub_overflow(x, y, &r))
               return C_integer r;
            if (!kit_int2(&kit_rt_op_minus, x, y, &d))
               errorfail;
            return d;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_minus, &x, &y, &d))
               errorfail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            double r;
            r = x - y;
            if (__builtin_isinf(r))
               runerr(204);
            return C_double r;
            }
         }
      }
end

"x * y - multiplication"
operator{1} * mult(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            C_integer r;
            struct descrip d;
            if (!__builtin_mul_overflow(x, y, &r))
               return C_integer r;
            if (!kit_int2(&kit_rt_op_mult, x, y, &d))
               errorfail;
            return d;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_mult, &x, &y, &d))
               errorfail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            double r;
            r = x * y;
            if (__builtin_isinf(r))
               runerr(204);
            return C_double r;
            }
         }
      }
end

"x / y - division"
operator{1} / div(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (y != 0 && y != -1)
               return C_integer x / y;
            if (!kit_int2(&kit_rt_op_div, x, y, &d))
               errorfail;
            return d;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_div, &x, &y, &d))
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
            r = x / y;
            if (__builtin_isinf(r))
               runerr(204);
            return C_double r;
            }
         }
      }
end

"x % y - remainder"
operator{1} % mod(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (y != 0 && y != -1)
               return C_integer x % y;
            if (!kit_int2(&kit_rt_op_mod, x, y, &d))
               errorfail;
            return d;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_mod, &x, &y, &d))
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
            r = __builtin_fmod(x, y);
            if (__builtin_isinf(r))
               runerr(204);
            return C_double r;
            }
         }
      }
end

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

"x < y - numerically less than: y as it was compared"
operator{0,1} < numlt(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            if (x < y)
               return C_integer y;
            fail;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_numlt, &x, &y, &d))
               fail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            if (x < y)
               return C_double y;
            fail;
            }
         }
      }
end

"x <= y - numerically less than or equal: y as it was compared"
operator{0,1} <= numle(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            if (x <= y)
               return C_integer y;
            fail;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_numle, &x, &y, &d))
               fail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            if (x <= y)
               return C_double y;
            fail;
            }
         }
      }
end

"x > y - numerically greater than: y as it was compared"
operator{0,1} > numgt(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            if (x > y)
               return C_integer y;
            fail;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_numgt, &x, &y, &d))
               fail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            if (x > y)
               return C_double y;
            fail;
            }
         }
      }
end

"x >= y - numerically greater than or equal: y as it was compared"
operator{0,1} >= numge(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            if (x >= y)
               return C_integer y;
            fail;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_numge, &x, &y, &d))
               fail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            if (x >= y)
               return C_double y;
            fail;
            }
         }
      }
end

"x = y - numerically equal: y as it was compared"
operator{0,1} = numeq(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            if (x == y)
               return C_integer y;
            fail;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_numeq, &x, &y, &d))
               fail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            if (x == y)
               return C_double y;
            fail;
            }
         }
      }
end

"x ~= y - numerically not equal: y as it was compared"
operator{0,1} ~= numne(x, y)
   arith_case (x, y) of {
      C_integer: {
         abstract { return integer }
         inline {
            if (x != y)
               return C_integer y;
            fail;
            }
         }
      integer: {
         abstract { return integer }
         inline {
            struct descrip d;
            if (!kit_op2(&kit_rt_op_numne, &x, &y, &d))
               fail;
            return d;
            }
         }
      C_double: {
         abstract { return real }
         inline {
            if (x != y)
               return C_double y;
            fail;
            }
         }
      }
end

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
"&ascii - the 128 characters of ASCII"
keyword{1} ascii
   abstract { return cset }
   inline { return cset(&k_ascii); }
end

"&cset - all 256 characters"
keyword{1} cset
   abstract { return cset }
   inline { return cset(&k_cset); }
end

"&digits - the ten digits"
keyword{1} digits
   abstract { return cset }
   inline { return cset(&k_digits); }
end

"&lcase - the lower-case letters"
keyword{1} lcase
   abstract { return cset }
   inline { return cset(&k_lcase); }
end

"&letters - the letters"
keyword{1} letters
   abstract { return cset }
   inline { return cset(&k_letters); }
end

"&ucase - the upper-case letters"
keyword{1} ucase
   abstract { return cset }
   inline { return cset(&k_ucase); }
end
