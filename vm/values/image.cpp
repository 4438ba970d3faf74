// Value images: outimage (bounded, to a stream) and image_of_value (full, in
// the string region). Both escape characters by one rule (escape_char).
#include "vm/values/image.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vm/values/cnv.h"
#include "vm/values/deref.h"
#include "vm/values/errors.h"
#include "vm/values/hooks.h"
#include "vm/values/lrgint.h"
#include "vm/values/pstate.h"
#include "vm/values/region.h"
#include "vm/values/rtsupport.h"
#include "vm/values/tend.h"
#include "vm/values/vmexit.h"

extern "C" {

// The escaped form of c into out (at most 4 characters); answers its length.
static int escape_char(int c, int quote, char *out) {
  // The mask drops the sign extension of a negative char, so -56 becomes 200 and comes out as
  // \xc8.
  c &= 0xff;
  if (c < 128 && is_printable(c)) {
    // A quote of 0 means that the text stands in no quotes, so only the backslash is escaped among
    // the printable characters.
    if (c == '\\' || (quote && c == quote)) {
      out[0] = '\\';
      out[1] = static_cast<char>(c);
      return 2;
    }
    out[0] = static_cast<char>(c);
    return 1;
  }
  char e = 0;
  switch (c) {
    case 8: e = 'b'; break;
    case 9: e = 't'; break;
    case 10: e = 'n'; break;
    case 11: e = 'v'; break;
    case 12: e = 'f'; break;
    case 13: e = 'r'; break;
    case 27: e = 'e'; break;
    case 127: e = 'd'; break;
  }
  if (e) {
    out[0] = '\\';
    out[1] = e;
    return 2;
  }
  // Two hex digits are written even for small codes, so character 1 is \x01 and the form has one
  // fixed length of 4, the size of the callers' buffers.
  static const char hex[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = hex[c >> 4];
  out[3] = hex[c & 15];
  return 4;
}

void img_putchar(FILE *f, int c, int quote) {
  char buf[4];
  fwrite(buf, 1, static_cast<size_t>(escape_char(c, quote, buf)), f);
}

// Makes the escaped form of one character a string in the string region and answers its length, 1
// to 4, or RC_ERROR when the region gives no room.
int img_strchar(int c, int quote) {
  char buf[4];
  int n = escape_char(c, quote, buf);
  return rt().new_string(buf, n) ? n : RC_ERROR;
}

static bool has_member(const b_cset *cs, int c) {
  // The members are a bit map in 32-bit words: character 65 is bit 1 of word 2 (65 >> 5 is 2, 65 &
  // 31 is 1).
  return (cs->member_bits[c >> 5] >> (c & 31)) & 1;
}

static bool members_are(const b_cset *cs, int lo, int hi) {
  for (int c = lo; c <= hi; c++)
    if (!has_member(cs, c)) return false;
  return true;
}

// Picks the one keyword that the member count allows, then tests its members. With the count
// known, inclusion is enough: a cset of 10 members that holds 0 to 9 can hold nothing else. A full
// cset of 256 needs no test.
const char *csetkw_image(b_cset *cs) {
  // A negative member_count means that the members have not been counted yet.
  word n = cs->member_count < 0 ? cset_count(cs) : cs->member_count;
  switch (n) {
    case 10: return members_are(cs, '0', '9') ? "&digits" : nullptr;
    case 26:
      if (members_are(cs, 'a', 'z')) return "&lcase";
      return members_are(cs, 'A', 'Z') ? "&ucase" : nullptr;
    case 52: return members_are(cs, 'a', 'z') && members_are(cs, 'A', 'Z') ? "&letters" : nullptr;
    case 128: return members_are(cs, 0, 127) ? "&ascii" : nullptr;
    case 256: return "&cset";
    default: return nullptr;
  }
}

// The name of one of the program's standard files, or null.
static const char *std_file_name(const block *b) {
  const program_state *p = cur_program;
  // The test is by address, against the file blocks inside the current program's state, so another
  // file opened under the same name does not count as a standard one.
  if (&b->file == &p->k_input) return "&input";
  if (&b->file == &p->k_output) return "&output";
  if (&b->file == &p->k_errout) return "&errout";
  return nullptr;
}

// A file's name without its trailing NUL bytes.
static word trimmed_len(const descrip &name) {
  word n = str_len(name);
  while (n > 0 && str_loc(name)[n - 1] == '\0') n--;
  return n;
}

static const char *proc_kind(const b_proc *pr) {
  // A negative local_count is a code for the kind of procedure block; other values, 0 included,
  // mean an ordinary procedure.
  switch (pr->local_count) {
    case -1: return "function";
    case -2: return "record constructor";
    case -3: return "class constructor";
    default: return "procedure";
  }
}

// An object: a record whose first field is named "__s" and holds the record.
static bool is_object(const b_record *r) {
  const b_proc *c = r->recdesc;
  // Without a first field neither local_names[0] nor fields[0] may be read, so this test must come
  // first. Likewise the type of fields[0] is checked before its block pointer is used.
  if (c->param_count < 1) return false;
  const descrip &f0 = c->local_names[0];
  return str_len(f0) == 3 && memcmp(str_loc(f0), "__s", 3) == 0 && r->fields[0].dword == D_Record &&
         &r->fields[0].vword.bptr->record == r;
}

// Where "__state" lies in a record name, or null.
static const char *find_state(const descrip &name) {
  const char *s = str_loc(name);
  word n = str_len(name);
  // The bound keeps the 7-byte compare inside the name, which is known by its length and not by a
  // closing NUL. A name shorter than 7 characters never enters the loop.
  for (word i = 0; i + 7 <= n; i++)
    if (memcmp(s + i, "__state", 7) == 0) return s + i;
  return nullptr;
}

// --- outimage ----------------------------------------------------------------------

static void put_escaped(FILE *f, const char *s, word n, int quote) {
  for (word i = 0; i < n; i++) img_putchar(f, static_cast<unsigned char>(s[i]), quote);
}

// Element i (0-based) of a list, boxed when the list is array-backed.
static descrip list_element(b_listhdr *h, word i) {
  block *b = h->first_blk;
  if (b->title == T_Intarr) return mk_int(b->intarr.elems[i]);
  if (b->title == T_Realarr) return mk_real(b->realarr.elems[i]);
  // Here i is counted within the current block and is lowered by each block's used_count on the
  // way. The slots form a ring: with 8 slots and first_used 6, element 3 is in slot (6 + 3) % 8 =
  // 1. A block of another title ends the walk, and an index past the end gives the null value.
  while (b->title == T_Listelem) {
    b_listelem &e = b->lelem;
    if (i < e.used_count) return e.slots[(e.first_used + i) % e.slot_count];
    i -= e.used_count;
    b = e.next_blk;
  }
  return nulldesc;
}

static void outimage_record(FILE *f, b_record *r, int depth) {
  const b_proc *c = r->recdesc;
  const descrip &name = c->proc_name;
  word nfields = c->param_count;
  bool object = is_object(r);
  if (object) {
    // Only the marker itself is cut out, and text on both sides of it is kept: "Point__state"
    // prints as "Point".
    const char *st = find_state(name);
    if (st) {
      fwrite(str_loc(name), 1, static_cast<size_t>(st - str_loc(name)), f);
      fwrite(st + 7, 1, static_cast<size_t>(str_loc(name) + str_len(name) - st - 7), f);
    } else {
      fwrite(str_loc(name), 1, static_cast<size_t>(str_len(name)), f);
    }
  } else {
    fputs("record ", f);
    fwrite(str_loc(name), 1, static_cast<size_t>(str_len(name)), f);
  }
  fprintf(f, "_%" PRId64, r->serial_no);
  // On stderr the image ends after the serial number, so no field is visited there.
  if (f == stderr) return;
  // An object's fields 0 and 1 are not shown; field 0 is the reference to the object itself that
  // is_object tested.
  word first = object ? 2 : 0;
  // A record without fields shows "()" at any depth; an object shows its
  // full field count below the top.
  if (!object && nfields == 0) {
    fputs("()", f);
    return;
  }
  if (depth > 0) {
    fprintf(f, "(%" PRId64 ")", nfields);
    return;
  }
  // Reached at the top level by an object that has nothing beyond its first two fields.
  if (nfields - first <= 0) {
    fputs("()", f);
    return;
  }
  putc('(', f);
  for (word i = first; i < nfields; i++) {
    if (i > first) putc(',', f);
    // The raised depth makes a nested record or non-empty list print just its size, so a structure
    // that contains itself still ends.
    outimage(f, &r->fields[i], depth + 1);
  }
  putc(')', f);
}

static void outimage_list(FILE *f, b_listhdr *h, int depth) {
  word n = h->elem_count;
  // An empty list is let through at each depth and prints as "list_N = []", since it has no
  // elements to go down into.
  if (depth > 0 && n > 0) {
    fprintf(f, "list_%" PRId64 "(%" PRId64 ")", h->serial_no, n);
    return;
  }
  fprintf(f, "list_%" PRId64 " = [", h->serial_no);
  tended<1> t;
  for (word i = 0; i < n; i++) {
    // Above 6 elements only the first and last three are shown. With n = 8, elements 0, 1 and 2
    // are followed by "...," and i jumps to 5, which leaves 5, 6 and 7.
    if (n > 6 && i == 3) {
      fputs("...,", f);
      i = n - 3;
    }
    // The element is copied into a tended slot because outimage needs the address of a descriptor,
    // and an element of an integer or real array has none of its own.
    t[0] = list_element(h, i);
    outimage(f, &t[0], depth + 1);
    if (i < n - 1) putc(',', f);
  }
  putc(']', f);
}

static void outimage_file(FILE *f, block *b) {
  if (const char *s = std_file_name(b)) {
    fputs(s, f);
    return;
  }
  b_fileblk &fb = b->file;
  // The first matching status bit decides the prefix, so the order of these tests matters when a
  // file has more than one of them.
  if (fb.status & FS_SOCKET) {
    fputs("inet(", f);
  } else if (fb.status & FS_DIR) {
    fputs("directory(", f);
  } else if (fb.status & FS_DBM) {
    fputs("dbmfile(", f);
  } else if (fb.status & FS_MESSAGE) {
    fputs("message(", f);
    int code;
    const char *text;
    auto status = vm_file_ops_of(FK_Message)->status;
    // code and text are read only after the operation answers 1; with no operation in the row or
    // no response, the bracketed part is left out.
    if (status && status(&fb, &code, &text)) fprintf(f, "[%d:%s]", code, text);
  } else {
    fputs("file(", f);
  }
  put_escaped(f, str_loc(fb.open_name), trimmed_len(fb.open_name), 0);
  putc(')', f);
}

static void outimage_keyword(FILE *f, dptr d, int depth) {
  threadstate *ts = cur_tstate();
  program_state *p = cur_program;
  dptr target = d->vword.descptr;
  const char *prefix = "";
  switch (d->dword) {
    case D_Kywdint:
      // Several integer keywords share one type code, so the address of the variable tells which
      // one it is. &random is held per thread, &trace and &error per program. An unknown address
      // prints the value without a name.
      prefix = target == &ts->k_random  ? "&random = "
               : target == &p->kywd_trc ? "&trace = "
               : target == &k_dump      ? "&dump = "
               : target == &p->kywd_err ? "&error = "
                                        : "";
      break;
    case D_Kywdpos: prefix = "&pos = "; break;
    case D_Kywdsubj: prefix = "&subject = "; break;
    case D_Kywdwin: prefix = "&window = "; break;
    case D_Kywdevent:
      prefix = target == &p->eventsource ? "&eventsource = "
               : target == &p->eventcode ? "&eventcode = "
                                         : "&eventval = ";
      break;
    default: break;
  }
  fputs(prefix, f);
  outimage(f, target, depth);
}

// Prints the variable, the section and then the section's present value, such as &subject[2+:3] =
// "bcd". A section of length 1 is written [2].
static void outimage_tvsubs(FILE *f, dptr d, int depth) {
  tended<2> t;
  t[0] = *d;
  b_sstv *ss = &t[0].vword.bptr->tvsubs;
  if (ss->strvar.dword == D_Kywdsubj) {
    fputs("&subject", f);
  } else {
    rt().deref(&ss->strvar, &t[1]);
    outimage(f, &t[1], depth);
  }
  // The block address is read again from the tended slot after each call that may allocate,
  // because a collection may have moved the block.
  ss = &t[0].vword.bptr->tvsubs;
  rt().deref(&ss->strvar, &t[1]);
  ss = &t[0].vword.bptr->tvsubs;
  if (ss->sublen == 1)
    fprintf(f, "[%" PRId64 "]", ss->subpos);
  else
    fprintf(f, "[%" PRId64 "+:%" PRId64 "]", ss->subpos, ss->sublen);
  // The string may have become shorter since the variable was made, so the value is shown only
  // when the section still fits: subpos 3 with sublen 2 needs at least 4 characters. subpos counts
  // from 1, hence the - 1 in the address below.
  if (is_qual(t[1]) && ss->subpos >= 1 && str_len(t[1]) >= ss->subpos + ss->sublen - 1) {
    descrip sub = mk_str(str_loc(t[1]) + ss->subpos - 1, ss->sublen);
    fputs(" = ", f);
    outimage(f, &sub, depth);
  }
}

void outimage(FILE *f, dptr d, int depth) {
  tended<1> keep;
  keep[0] = *d;
  // Strings are taken out first because their dword holds the length and not a type code, so it
  // must not reach the switch.
  if (is_qual(*d)) {
    word n = str_len(*d);
    putc('"', f);
    // The limit of 16 counts characters of the string and not of the output, where an escaped one
    // can take up to 4.
    put_escaped(f, str_loc(*d), n > 16 ? 16 : n, '"');
    if (n > 16) fputs("...", f);
    putc('"', f);
    return;
  }
  if (is_plainvar(*d)) {
    descrip v;
    deref(d, &v);
    fputs("(variable = ", f);
    outimage(f, &v, depth);
    putc(')', f);
    return;
  }
  // This is a block address only for the types that have a block; for an integer or a real the
  // same word holds the number itself, so b is used just in the block cases.
  block *b = d->vword.bptr;
  switch (d->dword) {
    case D_Null: fputs("&null", f); return;
    case D_Integer: fprintf(f, "%" PRId64, d->vword.integr); return;
    case D_Lrgint: lrgint_image(f, d); return;
    case D_Real: {
      char buf[MaxCvtLen];
      descrip text;
      real_to_chars(d->vword.realval, &text, buf);
      fwrite(str_loc(text), 1, static_cast<size_t>(str_len(text)), f);
      return;
    }
    case D_Cset: {
      if (const char *kw = csetkw_image(&b->cset)) {
        fputs(kw, f);
        return;
      }
      putc('\'', f);
      int shown = 0;
      bool more = false;
      for (int c = 0; c < 256; c++)
        if (has_member(&b->cset, c)) {
          // The test comes before the printing, so a cset of exactly 16 members gets no dots and
          // the seventeenth member found sets more.
          if (shown == 16) {
            more = true;
            break;
          }
          img_putchar(f, c, '\'');
          shown++;
        }
      if (more) fputs("...", f);
      putc('\'', f);
      return;
    }
    case D_File: outimage_file(f, b); return;
    case D_Proc:
      fprintf(f, "%s ", proc_kind(&b->proc));
      put_escaped(f, str_loc(b->proc.proc_name), str_len(b->proc.proc_name), 0);
      return;
    case D_Record: outimage_record(f, &b->record, depth); return;
    case D_List: outimage_list(f, &b->list, depth); return;
    case D_Set:
      fprintf(f, "set_%" PRId64 "(%" PRId64 ")", b->set.serial_no, b->set.elem_count);
      return;
    case D_Table:
      fprintf(f, "table_%" PRId64 "(%" PRId64 ")", b->table.serial_no, b->table.elem_count);
      return;
    case D_Coexpr: {
      const b_coexpr *ce = reinterpret_cast<const b_coexpr *>(b);
      fprintf(f, "%s_%" PRId64 "(%" PRId64 ")", (ce->flags & CoThread) ? "thread" : "co-expression",
              ce->serial_no, ce->size);
      return;
    }
    case D_Tvtbl: {
      tended<2> t;
      t[0] = *d;
      block *tb = t[0].vword.bptr->tvtbl.tv_table;
      // The element may belong to a table or to a dbm file, and the title of the block tells which
      // descriptor to build for it.
      t[1] = mk_blk(tb->title == T_File ? D_File : D_Table, tb);
      outimage(f, &t[1], depth);
      putc('[', f);
      outimage(f, &t[0].vword.bptr->tvtbl.entry_key, depth);
      putc(']', f);
      return;
    }
    case D_Tvsubs: outimage_tvsubs(f, d, depth); return;
    case D_Kywdint:
    case D_Kywdpos:
    case D_Kywdsubj:
    case D_Kywdwin:
    case D_Kywdstr:
    case D_Kywdevent: outimage_keyword(f, d, depth); return;
    case D_Tvmonitored: {
      fputs("(variable = ", f);
      outimage(f, b->tvmonitored.var.vword.descptr, depth);
      putc(')', f);
      return;
    }
    default: break;
  }
  int t = type_code(*d);
  if (t == T_Extblk) {
    // What remains is told by type code: an external block shows its size, other types show their
    // block name, and a code that is out of range or has size -1 stops with a system error.
    fprintf(f, "external(%" PRId64 ")", b->ext.bsize);
  } else if (t >= 0 && t <= MaxType && blk_size[t] != -1) {
    fputs(blk_names[t], f);
  } else {
    syserr("outimage: unknown type");
  }
}

// --- image_of_value ------------------------------------------------------------------

// A growing character buffer for one image; freed by the caller.
struct imgbuf {
  char *s;
  size_t len, cap;
  bool failed;
};

static void ib_add(imgbuf *b, const char *s, size_t n) {
  // Failure is sticky: once an allocation fails, later additions do nothing, so image_of_value can
  // add piece after piece and test failed once at the end.
  if (b->failed) return;
  if (b->len + n > b->cap) {
    // The capacity starts at 64 and doubles until the new text fits: 60 bytes held and 100 more
    // need 160, which gives 256.
    size_t cap = b->cap ? b->cap : 64;
    while (cap < b->len + n) cap *= 2;
    char *p = static_cast<char *>(realloc(b->s, cap));
    if (p == nullptr) {
      // A failed realloc leaves the old block in b->s untouched, so the caller still has to free
      // it.
      b->failed = true;
      return;
    }
    b->s = p;
    b->cap = cap;
  }
  memcpy(b->s + b->len, s, n);
  b->len += n;
}
static void ib_puts(imgbuf *b, const char *s) { ib_add(b, s, strlen(s)); }
static void ib_printf(imgbuf *b, const char *fmt, int64_t x, int64_t y) {
  // 64 bytes hold the longest format used here, the co-expression one, with two 20-character
  // numbers. Text of unbounded length, such as names, must go through ib_add.
  char tmp[64];
  int n = snprintf(tmp, sizeof tmp, fmt, x, y);
  ib_add(b, tmp, static_cast<size_t>(n));
}
static void ib_printf1(imgbuf *b, const char *fmt, int64_t x) {
  char tmp[64];
  int n = snprintf(tmp, sizeof tmp, fmt, x);
  ib_add(b, tmp, static_cast<size_t>(n));
}
static void ib_escaped(imgbuf *b, const char *s, word n, int quote) {
  // escape_char fills tmp while the arguments are being evaluated, before ib_add starts to copy
  // from it.
  char tmp[4];
  for (word i = 0; i < n; i++)
    ib_add(b, tmp, static_cast<size_t>(escape_char(static_cast<unsigned char>(s[i]), quote, tmp)));
}

static int fail_with(int n, dptr v) {
  set_pending(n, v);
  return RC_ERROR;
}

// Appends the image of a record, or of an object of the method-binding
// record type. A record of that type whose name lacks "__state" (a user
// record that happens to have the fields "__s" and "__m") gets the
// ordinary record image.
static void record_image(imgbuf *ib, const b_record *r) {
  const b_proc *c = r->recdesc;
  const descrip &name = c->proc_name;
  // Besides the name, the constructor's own kind (-3) must match, so an ordinary record whose name
  // contains "__state" remains a record. The count shown for an object leaves out its first two
  // fields.
  const char *st = c->local_count == -3 ? find_state(name) : nullptr;
  if (st) {
    ib_puts(ib, "object ");
    ib_add(ib, str_loc(name), static_cast<size_t>(st - str_loc(name)));
    ib_printf(ib, "_%" PRId64 "(%" PRId64 ")", r->serial_no, c->param_count - 2);
  } else {
    ib_puts(ib, "record ");
    ib_add(ib, str_loc(name), static_cast<size_t>(str_len(name)));
    ib_printf(ib, "_%" PRId64 "(%" PRId64 ")", r->serial_no, c->param_count);
  }
}

// The decimal-digit estimate of a large integer.
static int64_t lrgint_digits_estimate(const b_lrgint *li) {
  // Works out log10 of the value from its leading 32-bit word and the number of words after it,
  // and the 0.5 makes the cast round. A leading word of 12 with three more gives 1.08 + 28.90 +
  // 0.5 = 30.48, so 30.
  double lead = li->digit_words[li->first_digit];
  double est =
      log10(lead) + 32 * log10(2.0) * static_cast<double>(li->last_digit - li->first_digit) + 0.5;
  return static_cast<int64_t>(est);
}

int image_of_value(dptr d, dptr out) {
  tended<1> t;
  t[0] = *d;
  // The image is put together on the C heap, so growing it cannot start a collection; the string
  // region is asked for room once, when the length is known.
  imgbuf ib = {nullptr, 0, 0, false};
  block *b = d->vword.bptr;
  if (is_qual(*d)) {
    ib_puts(&ib, "\"");
    ib_escaped(&ib, str_loc(*d), str_len(*d), '"');
    ib_puts(&ib, "\"");
  } else {
    char buf[MaxCvtLen];
    descrip text;
    switch (d->dword) {
      case D_Null: ib_puts(&ib, "&null"); break;
      case D_Integer:
        int_to_chars(d->vword.integr, &text, buf);
        ib_add(&ib, str_loc(text), static_cast<size_t>(str_len(text)));
        break;
      case D_Real:
        real_to_chars(d->vword.realval, &text, buf);
        ib_add(&ib, str_loc(text), static_cast<size_t>(str_len(text)));
        break;
      case D_Lrgint: {
        int64_t est = lrgint_digits_estimate(&b->lrgint);
        // Up to an estimate of 29 the number is written in full; from 30 on only its magnitude is
        // shown, as integer(~10^30), which spares the long conversion.
        if (est > 29) {
          ib_printf1(&ib, "integer(~10^%" PRId64 ")", est);
        } else {
          // The text goes straight to out, and ib is still empty at this point, so returning early
          // leaves nothing to free.
          lrgint_tostring(&t[0], out);  // already a string in the region
          return RC_OK;
        }
        break;
      }
      case D_Cset:
        if (const char *kw = csetkw_image(&b->cset)) {
          ib_puts(&ib, kw);
        } else {
          ib_puts(&ib, "'");
          char tmp[4];
          for (int c = 0; c < 256; c++)
            if (has_member(&b->cset, c))
              ib_add(&ib, tmp, static_cast<size_t>(escape_char(c, '\'', tmp)));
          ib_puts(&ib, "'");
        }
        break;
      case D_File: {
        if (const char *s = std_file_name(b)) {
          ib_puts(&ib, s);
          break;
        }
        ib_puts(&ib, "file(");
        // One byte more than the size given to peer_name leaves room for the closing NUL; the
        // index below is also held to 100 in case a larger length is answered.
        char peer[101];
        int np = 0;
        auto peer_name = vm_file_ops_of(FK_Socket)->peer_name;
        if ((b->file.status & FS_SOCKET) && peer_name) np = peer_name(&b->file, peer, 100);
        if (np > 0) {
          peer[np > 100 ? 100 : np] = '\0';
          descrip pn = mk_str(peer, static_cast<word>(strlen(peer)));
          ib_escaped(&ib, peer, trimmed_len(pn), 0);
        } else {
          // Used for a file that is no socket, and for a socket whose row has no peer_name or
          // whose peer is unknown.
          ib_escaped(&ib, str_loc(b->file.open_name), trimmed_len(b->file.open_name), 0);
        }
        ib_puts(&ib, ")");
        break;
      }
      case D_Proc:
        ib_puts(&ib, proc_kind(&b->proc));
        ib_puts(&ib, " ");
        ib_add(&ib, str_loc(b->proc.proc_name), static_cast<size_t>(str_len(b->proc.proc_name)));
        break;
      case D_Record: record_image(&ib, &b->record); break;
      case D_List:
        ib_printf(&ib, "list_%" PRId64 "(%" PRId64 ")", b->list.serial_no, b->list.elem_count);
        break;
      case D_Set:
        ib_printf(&ib, "set_%" PRId64 "(%" PRId64 ")", b->set.serial_no, b->set.elem_count);
        break;
      case D_Table:
        ib_printf(&ib, "table_%" PRId64 "(%" PRId64 ")", b->table.serial_no, b->table.elem_count);
        break;
      case D_Coexpr: {
        const b_coexpr *ce = reinterpret_cast<const b_coexpr *>(b);
        ib_printf(&ib,
                  (ce->flags & CoThread) ? "thread_%" PRId64 "(%" PRId64 ")"
                                         : "co-expression_%" PRId64 "(%" PRId64 ")",
                  ce->serial_no, ce->size);
        break;
      }
      case D_Pattern: {
        b_patblk *pb = &b->pattern;
        auto body = vm_type_ops_of(T_Pattern)->image;
        // A pattern without elements and a missing pattern layer both end in error 166. Nothing
        // has been added to ib yet, so there is nothing to free.
        if (pb->first_elem == nullptr || body == nullptr) return fail_with(166, &t[0]);
        descrip pimg;
        if (body(&t[0], &pimg) != RC_OK) return fail_with(166, &t[0]);
        // The count is the number of elements, which the first one carries.
        pb = &t[0].vword.bptr->pattern;
        ib_printf(&ib, "pattern_%" PRId64 "(%" PRId64 ") = ", pb->serial_no,
                  pb->first_elem->elem_index);
        // pimg is not tended, so its bytes are copied out before the next request for region
        // space.
        ib_add(&ib, str_loc(pimg), static_cast<size_t>(str_len(pimg)));
        break;
      }
      case D_Tvmonitored: ib_puts(&ib, "Trapped_monitored"); break;
      default:
        // Variables are excluded because the type code alone does not tell them from values; a
        // type without an image ends in error 123 with the value attached.
        if (type_code(*d) == T_Extblk && !is_var(*d)) {
          ib_printf1(&ib, "external(%" PRId64 ")", b->ext.bsize);
        } else if (type_code(*d) == T_Intarr && !is_var(*d)) {
          ib_puts(&ib, "intarray(?)");
        } else {
          free(ib.s);
          return fail_with(123, &t[0]);
        }
    }
  }
  if (ib.failed) {
    free(ib.s);
    return fail_with(306, nullptr);
  }
  // The text is copied into the region, so the heap buffer is freed whether or not room was found.
  // out is set only on success.
  char *p = rt().new_string(ib.s, static_cast<word>(ib.len));
  word n = static_cast<word>(ib.len);
  free(ib.s);
  if (p == nullptr) return RC_ERROR;
  *out = mk_str(p, n);
  return RC_OK;
}

}  // extern "C"
