// Value images: the short diagnostic image written to a stream (outimage)
// and the full image of image() built in the string region.
#pragma once
#include <cstdio>

#include "vm/values/blocks.h"

extern "C" {

// Writes c escaped; quote is '"', '\'' or 0.
void img_putchar(FILE *f, int c, int quote);
// Appends c escaped to the string region: the characters appended, or
// RC_ERROR when the region is full.
int img_strchar(int c, int quote);
// The cset keyword that cs equals ("&digits", ...), or null.
const char *csetkw_image(b_cset *cs);
// The bounded image of d (16 characters or members, six list elements, no
// fields below the top or on standard error); never allocates.
void outimage(FILE *f, dptr d, int depth);
// The full image of d as a new string: RC_OK, or RC_ERROR with the pending
// error (123 invalid type, 166 pattern, or the string region's).
int image_of_value(dptr d, dptr out);

}  // extern "C"
