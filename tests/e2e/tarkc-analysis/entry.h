/*TARKC*/
/*
 * Sun Dec 27 09:01:18 2026
 * This file was produced by
 *   tarkc: Velmar Version 13.3 (tarkc).  December 09, 2026
 */
#define COMPILER 1
#include "fixtures/root/rt/include/rt.h"
#define OpTblSz 1
int op_tbl_sz = 0;
/* kzr: sync recnum between tarkc and rtl */
#define DYNREC_START 0
