/*TARKC*/
/*
 * Sun Dec 27 09:01:18 2026
 * This file was produced by
 *   tarkc: Velmar Version 13.3 (tarkc).  December 09, 2026
 */
/*
 * command-line:
 *
 * ../../../build/tests/tarkcdump -c -r fixtures/root -s 
 *   entry.trk 
 */
#include "entry.h"

static B_IProc(2) init_op_tbl[OpTblSz];
/*
 * unreachable functions:
 *
 *
 * 0 of 2 functions are unreachable.
 */

