// The frames on a co-expression's word stack, as the interpreter builds
// them and the collector walks them (each pointer addresses the frame's
// first word):
//   expression frame  [failure address, saved efp, saved gfp, ilevel]
//   generator frame   [kind, saved efp, saved gfp, saved ipc (, pfp, glbl_argp for kind 3)]
//   procedure frame   [nargs, pfp, efp, gfp, glbl_argp, ipc, ilevel, scan env, pattern cache]
//                     followed by the locals, one descriptor each.
// The registers live in the running co-expression's block between
// activations and around every call that may look at them.
#pragma once

// Expression- and procedure-frame word counts.
constexpr int ExprFrameWords = 4;
constexpr int ProcFrameWords = 9;
