/*TARKC*/
/*
 * Sun Dec 27 08:53:41 2026
 * This file was produced by
 *   tarkc: Velmar Version 13.3 (tarkc).  December 09, 2026
 */
/*
 * command-line:
 *
 * ../../../build/tests/tarkcdump -c -r fixtures/root -s alt.trk 
 */
#include "alt.h"

static B_IProc(2) init_op_tbl[OpTblSz];
/*
 * unreachable functions:
 *
 *
 * 0 of 1 functions are unreachable.
 */

