// Value images: outimage's bounded forms and image()'s full forms.
#include <unistd.h>

#include <cmath>

#include "tests/unit/vm/values/vmfixture.h"
#include "vm/values/cnv.h"
#include "vm/values/image.h"
#include "vm/values/rtsupport.h"

// Builds values block by block and compares both image forms with exact text. Serial numbers are
// part of that text: they count up from 1 for lists, sets and tables, and separately for each
// record constructor. Adding or reordering allocations inside a test therefore changes the names
// it must expect.
class ImageTest : public VmTest {
 protected:
  // Constructor blocks come from calloc and not from the block region, so the fixture owns them
  // and frees them itself.
  std::vector<b_proc *> ctors;

  void TearDown() override {
    for (b_proc *p : ctors) free(p);
    VmTest::TearDown();
  }

  // outimage to an ordinary stream.
  std::string out(descrip d, int depth = 0) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    outimage(f, &d, depth);
    // The buffer and its length are complete only once the stream is closed.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
  }
  // outimage to standard error.
  std::string out_stderr(descrip d) {
    std::string path = temp_path("img");
    // Earlier output must leave the buffer while descriptor 2 still leads to its old destination,
    // or it would end up in the file and in the result.
    fflush(stderr);
    // Keeps the old destination open under another number, so that it can be put back on
    // descriptor 2 afterwards.
    int saved = dup(2);
    if (!freopen(path.c_str(), "w", stderr)) return "?";
    // The image must go to stderr itself and not to some other stream on the same file, since
    // records and objects get a shorter form there.
    outimage(stderr, &d, 0);
    // Without this flush the image could still sit in the buffer when descriptor 2 is switched
    // back, and the file would be read too early.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string s = slurp(path);
    remove(path.c_str());
    return s;
  }
  std::string img(descrip d) {
    descrip o;
    EXPECT_EQ(image_of_value(&d, &o), RC_OK);
    return text(o);
  }
  // Makes a constructor or procedure block with room for one descriptor more than it has fields.
  // The names point straight at the caller's characters, so they must outlive the block; the tests
  // pass literals. The local count selects the kind of procedure, with a record constructor as the
  // default.
  b_proc *ctor(const char *name, std::vector<const char *> fields, word local_count = -2) {
    size_t size = offsetof(b_proc, local_names) + sizeof(descrip) * (fields.size() + 1);
    b_proc *p = static_cast<b_proc *>(calloc(1, size));
    p->title = T_Proc;
    p->bsize = static_cast<word>(size);
    p->param_count = static_cast<word>(fields.size());
    p->local_count = local_count;
    p->first_static = 1;
    p->proc_name = mk_str(name, static_cast<word>(strlen(name)));
    for (size_t i = 0; i < fields.size(); i++)
      p->local_names[i] = mk_str(fields[i], static_cast<word>(strlen(fields[i])));
    ctors.push_back(p);
    return p;
  }
  // The number of values should equal the number of fields of the constructor: the record is sized
  // by the former, while the field names belong to the latter.
  descrip record(b_proc *c, std::vector<descrip> values) {
    b_record *r = alcrecd(static_cast<int32_t>(values.size()), c);
    for (size_t i = 0; i < values.size(); i++) r->fields[i] = values[i];
    return mk_blk(D_Record, reinterpret_cast<block *>(r));
  }
  // The list gets exactly as many slots as values, all in its first block, so value i can be
  // stored straight into slot i.
  descrip list_of(std::vector<descrip> values) {
    b_listhdr *h = new_list(static_cast<word>(values.size()), values.size());
    for (size_t i = 0; i < values.size(); i++) h->first_blk->lelem.slots[i] = values[i];
    return mk_blk(D_List, reinterpret_cast<block *>(h));
  }
  descrip cset_of(const char *members) {
    b_cset *cs = new_cset();
    for (const char *p = members; *p; p++) {
      unsigned char c = static_cast<unsigned char>(*p);
      // Each byte has one bit: the high bits of its code choose the 32-bit word and the low five
      // the bit within it. 'A' is 65, so it sets bit 1 of word 2. Order and repeats in the
      // argument leave no trace.
      cs->member_bits[c >> 5] |= 1u << (c & 31);
    }
    return mk_blk(D_Cset, reinterpret_cast<block *>(cs));
  }
};

// The bounded form stops after 16 characters, so 20 letters are shown up to p and then dots, while
// the full form keeps them all. Bytes with a short escape use it, as \d for 7f and \e for 1b; 01
// and c8 come out in hex.
TEST_F(ImageTest, Strings) {
  descrip s = str("abcdefghijklmnopqrst");
  EXPECT_EQ(out(s), "\"abcdefghijklmnop...\"");
  EXPECT_EQ(img(s), "\"abcdefghijklmnopqrst\"");
  descrip e = str("a\tb\xc8\"c'\\\x01\x7f\x1b");
  EXPECT_EQ(out(e), "\"a\\tb\\xc8\\\"c'\\\\\\x01\\d\\e\"");
  EXPECT_EQ(img(e), "\"a\\tb\\xc8\\\"c'\\\\\\x01\\d\\e\"");
  EXPECT_EQ(out(emptystr), "\"\"");
  EXPECT_EQ(img(emptystr), "\"\"");
}

// Keyword csets are known by their members, not by their address: a cset built here from the ten
// digits is still &digits, and one more member makes it an ordinary literal. Members appear in
// byte order, so A comes before the small letters, and the bounded form shows A and the 15 letters
// a to o.
TEST_F(ImageTest, Csets) {
  EXPECT_EQ(out(cset_of("0123456789")), "&digits");
  EXPECT_EQ(img(cset_of("9876543210")), "&digits");
  EXPECT_EQ(out(cset_of("0123456789a")), "'0123456789a'");
  EXPECT_EQ(out(cset_of("abcdefghijklmnopqrsA")), "'Aabcdefghijklmno...'");
  EXPECT_EQ(img(cset_of("abcdefghijklmnopqrsA")), "'Aabcdefghijklmnopqrs'");
  EXPECT_EQ(img(cset_of("'\"")), "'\"\\''")
      << "in a cset the single quote is escaped, the double not";
  EXPECT_EQ(out(cset_of("")), "''");
  descrip lc = mk_blk(D_Cset, reinterpret_cast<block *>(&k_lcase));
  EXPECT_EQ(out(lc), "&lcase");
  descrip letters = mk_blk(D_Cset, reinterpret_cast<block *>(&k_letters));
  EXPECT_EQ(img(letters), "&letters");
  descrip all = mk_blk(D_Cset, reinterpret_cast<block *>(&k_cset));
  EXPECT_EQ(out(all), "&cset");
  descrip ascii = mk_blk(D_Cset, reinterpret_cast<block *>(&k_ascii));
  EXPECT_EQ(img(ascii), "&ascii");
  descrip counted = cset_of("AZ");
  // A new cset holds -1, which means that its members have not been counted yet.
  EXPECT_EQ(counted.vword.bptr->cset.member_count, -1);
  out(counted);
  EXPECT_EQ(counted.vword.bptr->cset.member_count, 2) << "the count is cached";
}

TEST_F(ImageTest, Numbers) {
  EXPECT_EQ(out(nulldesc), "&null");
  EXPECT_EQ(img(nulldesc), "&null");
  EXPECT_EQ(out(mk_int(-12)), "-12");
  // The smallest integer has no positive counterpart in 64 bits, so a conversion that first
  // negates the value would go wrong here.
  EXPECT_EQ(img(mk_int(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(out(mk_real(2.5)), "2.5");
  EXPECT_EQ(img(mk_real(100.0)), "100.0");
  // Negative zero loses its sign in the image.
  EXPECT_EQ(img(mk_real(-0.0)), "0.0");
}

// At the top level the bounded form shows six elements in full, but of ten only the first three
// and the last three. The full form of image() gives just the name and the size.
TEST_F(ImageTest, Lists) {
  std::vector<descrip> ten;
  for (int i = 1; i <= 10; i++) ten.push_back(mk_int(i));
  descrip l = list_of(ten);
  EXPECT_EQ(out(l), "list_1 = [1,2,3,...,8,9,10]");
  EXPECT_EQ(img(l), "list_1(10)");
  descrip six = list_of({mk_int(1), mk_int(2), mk_int(3), mk_int(4), mk_int(5), mk_int(6)});
  EXPECT_EQ(out(six), "list_2 = [1,2,3,4,5,6]");
  descrip inner = list_of({mk_int(1), mk_int(2), mk_int(3)});
  descrip empty = list_of({});
  // The inner lists were made first and hold numbers 3 and 4, so the outer one is 5. Inside
  // another list a list shrinks to its size, except that an empty one is shown as such.
  descrip outer = list_of({inner, empty, str("s")});
  EXPECT_EQ(out(outer), "list_5 = [list_3(3),list_4 = [],\"s\"]");
  // The next two lists keep their elements in one array of raw numbers instead of slots with
  // descriptors, so the image has to build each element from the array's type.
  b_intarr *ia = new_intarray(3);
  ia->elems[0] = 5, ia->elems[1] = INT64_MAX, ia->elems[2] = -1;
  descrip il =
      mk_blk(D_List, reinterpret_cast<block *>(alclisthdr(3, reinterpret_cast<block *>(ia))));
  EXPECT_EQ(out(il), "list_6 = [5,9223372036854775807,-1]");
  b_realarr *ra = alcrealarray(2);
  ra->elems[0] = 1.0, ra->elems[1] = 0.5;
  descrip rl =
      mk_blk(D_List, reinterpret_cast<block *>(alclisthdr(2, reinterpret_cast<block *>(ra))));
  EXPECT_EQ(out(rl), "list_7 = [1.0,0.5]");
}

// The same record has three forms: with its fields on an ordinary stream, the bare name on
// standard error, and name and field count from image() or inside a list. The second constructor
// starts again at 1.
TEST_F(ImageTest, Records) {
  b_proc *point = ctor("point", {"x", "y"});
  descrip p = record(point, {mk_int(1), str("two")});
  EXPECT_EQ(out(p), "record point_1(1,\"two\")");
  EXPECT_EQ(out_stderr(p), "record point_1") << "no fields on standard error";
  EXPECT_EQ(img(p), "record point_1(2)");
  descrip holder = list_of({p});
  EXPECT_EQ(out(holder), "list_1 = [record point_1(2)]");
  b_proc *none = ctor("empty", {});
  descrip e = record(none, {});
  EXPECT_EQ(out(e), "record empty_1()");
  EXPECT_EQ(img(e), "record empty_1(0)");
}

TEST_F(ImageTest, Objects) {
  // An object is a record whose constructor has the local count -3 and a name ending in "__state";
  // the image drops that ending. The first two fields are hidden.
  b_proc *cls = ctor("Foo__state", {"__s", "__m", "a"}, -3);
  b_record *r = alcrecd(3, cls);
  descrip o = mk_blk(D_Record, reinterpret_cast<block *>(r));
  // The first field refers back to the object itself, so an image that followed it would never
  // come to an end.
  r->fields[0] = o;
  r->fields[1] = nulldesc;
  r->fields[2] = mk_int(4);
  EXPECT_EQ(out(o), "Foo_1(4)");
  // The nested form counts all three fields, whereas image() below leaves out the two hidden ones
  // and gives 1.
  EXPECT_EQ(out(o, 1), "Foo_1(3)");
  EXPECT_EQ(out_stderr(o), "Foo_1");
  EXPECT_EQ(img(o), "object Foo_1(1)");
  // A user record of the method-binding shape whose name has no "__state"
  // gets the ordinary record image, not an internal fault.
  b_proc *pair = ctor("pair", {"__s", "__m"}, -3);
  descrip q = record(pair, {mk_int(1), mk_int(2)});
  EXPECT_EQ(img(q), "record pair_1(2)");
  // An object with only its two hidden fields.
  b_proc *bare = ctor("Bare__state", {"__s", "__m"}, -3);
  b_record *br = alcrecd(2, bare);
  descrip bo = mk_blk(D_Record, reinterpret_cast<block *>(br));
  br->fields[0] = bo;
  br->fields[1] = nulldesc;
  EXPECT_EQ(out(bo), "Bare_1()");
  EXPECT_EQ(out(bo, 1), "Bare_1(2)");
  EXPECT_EQ(img(bo), "object Bare_1(0)");
}

TEST_F(ImageTest, LargeIntegers) {
  // 2^100 has 31 digits: image() gives the estimate; 2^90 (28 digits) in full.
  descrip big = str("1267650600228229401496703205376"), mid = str("1237940039285380274899124224"),
          v;
  ASSERT_EQ(cnv_int(&big, &v), 1);
  ASSERT_EQ(v.dword, D_Lrgint);
  // A number of 31 digits lies between 10^30 and 10^31, so the estimate gives the exponent 30, one
  // less than the digit count.
  EXPECT_EQ(img(v), "integer(~10^30)");
  EXPECT_EQ(out(v), "integer(~10^30)");
  ASSERT_EQ(cnv_int(&mid, &v), 1);
  EXPECT_EQ(img(v), "1237940039285380274899124224");
  EXPECT_EQ(out(v), "1237940039285380274899124224");
}

TEST_F(ImageTest, ProceduresFilesAndStructures) {
  // The local count tells the kinds apart: 0 is a procedure, -1 a built-in function, -2 a record
  // constructor and -3 a class constructor.
  b_proc *mainp = ctor("main", {}, 0);
  EXPECT_EQ(out(mk_blk(D_Proc, reinterpret_cast<block *>(mainp))), "procedure main");
  b_proc *write = ctor("write", {}, -1);
  EXPECT_EQ(img(mk_blk(D_Proc, reinterpret_cast<block *>(write))), "function write");
  b_proc *pt = ctor("point", {"x"}, -2);
  EXPECT_EQ(img(mk_blk(D_Proc, reinterpret_cast<block *>(pt))), "record constructor point");
  b_proc *cc = ctor("C__state", {"__s", "__m"}, -3);
  EXPECT_EQ(out(mk_blk(D_Proc, reinterpret_cast<block *>(cc))), "class constructor C__state");

  // The length of 11 takes in the two zero bytes after the nine characters of the name. The images
  // leave those zeros out.
  descrip name = mk_str("data\t.txt\0\0", 11);
  b_fileblk *f = new_file(nullptr, FS_READ, &name);
  descrip fd = mk_blk(D_File, reinterpret_cast<block *>(f));
  EXPECT_EQ(out(fd), "file(data\\t.txt)");
  EXPECT_EQ(img(fd), "file(data\\t.txt)");
  // The status is changed in the same block, which shows that the bounded form picks its leading
  // word from the bits at the time of the call, while image() still says file for the socket.
  f->status = FS_SOCKET | FS_READ | FS_WRITE | FS_NET;
  EXPECT_EQ(out(fd), "inet(data\\t.txt)");
  EXPECT_EQ(img(fd), "file(data\\t.txt)");
  f->status = FS_DIR;
  EXPECT_EQ(out(fd), "directory(data\\t.txt)");
  descrip in = mk_blk(D_File, reinterpret_cast<block *>(&root_program->k_input));
  EXPECT_EQ(out(in), "&input");
  EXPECT_EQ(img(in), "&input");

  descrip s = mk_blk(D_Set, new_settable(T_Set));
  descrip t = mk_blk(D_Table, new_settable(T_Table));
  EXPECT_EQ(out(s), "set_1(0)");
  EXPECT_EQ(img(t), "table_1(0)");
  descrip c = mk_blk(D_Coexpr, reinterpret_cast<block *>(co));
  EXPECT_EQ(out(c), "co-expression_1(0)");
  // The flag turns the same block into a thread for the image, and its serial number stays 1.
  co->flags |= CoThread;
  EXPECT_EQ(img(c), "thread_1(0)");
}

TEST_F(ImageTest, Variables) {
  descrip cell = mk_int(5);
  EXPECT_EQ(out(mk_var(&cell)), "(variable = 5)");
  // The keyword variables point at the live cells of the thread state, so the image reports the
  // value held at that moment, such as the 77 stored below.
  descrip pos = {D_Kywdpos, {.descptr = &roottstate.k_pos}};
  EXPECT_EQ(out(pos), "&pos = 1");
  descrip rnd = {D_Kywdint, {.descptr = &roottstate.k_random}};
  roottstate.k_random = mk_int(77);
  EXPECT_EQ(out(rnd), "&random = 77");
  descrip hello = str("hello");
  descrip var = mk_var(&hello);
  // The length comes first and the position second. Positions count from 1, so length 2 at
  // position 2 of "hello" is "el"; a section of length 1 is written without the length.
  descrip sub = mk_blk(D_Tvsubs, reinterpret_cast<block *>(new_tvsubs(2, 2, &var)));
  EXPECT_EQ(out(sub), "\"hello\"[2+:2] = \"el\"");
  descrip one = mk_blk(D_Tvsubs, reinterpret_cast<block *>(new_tvsubs(1, 5, &var)));
  EXPECT_EQ(out(one), "\"hello\"[5] = \"o\"");
  b_intarr *ia = new_intarray(2);
  ia->elems[1] = 42;
  // A variable inside a block is given as an offset in words of 8 bytes from the start of the
  // block. The offset of the array plus 1 is the second element, the one set to 42.
  descrip slot = mk_blkvar(reinterpret_cast<block *>(ia), offsetof(b_intarr, elems) / 8 + 1);
  EXPECT_EQ(out(slot), "(variable = 42)");
}

// Blocks that are no values of the language make image() fail with the offending descriptor kept
// as the error value. The bounded form reports no error and prints a plain description, so it can
// still be used on them.
TEST_F(ImageTest, ImageOfInternalBlocksIsError123) {
  b_listhdr *h = new_list(1, 1);
  descrip le = mk_blk(D_Block | T_Listelem, h->first_blk);
  descrip hs = mk_blk(D_Block | T_Hashseg, reinterpret_cast<block *>(new_hashseg(16)));
  descrip ra = mk_blk(D_Realarr, reinterpret_cast<block *>(alcrealarray(1)));
  for (descrip d : {le, hs, ra}) {
    descrip o;
    // Cleared on each pass, so that a 123 left by the previous block cannot pass for this one's.
    roottstate.t_errornumber = 0;
    EXPECT_EQ(image_of_value(&d, &o), RC_ERROR);
    EXPECT_EQ(roottstate.t_errornumber, 123);
    EXPECT_EQ(roottstate.t_errorvalue.dword, d.dword);
  }
  EXPECT_EQ(out(le), "list element");
  EXPECT_EQ(out(hs), "hash block");
  descrip ia = mk_blk(D_Intarr, reinterpret_cast<block *>(new_intarray(1)));
  // An integer array gets a text of its own here, unlike the real array above, which is an error.
  EXPECT_EQ(img(ia), "intarray(?)");
  descrip pat = mk_blk(D_Pattern, reinterpret_cast<block *>(new_pattern(0)));
  descrip o;
  EXPECT_EQ(image_of_value(&pat, &o), RC_ERROR) << "a pattern without a first element";
  EXPECT_EQ(roottstate.t_errornumber, 166);
  EXPECT_EQ(out(pat), "pattern");
}

TEST_F(ImageTest, ImageLivesInTheStringRegion) {
  descrip d = mk_int(7), o;
  ASSERT_EQ(image_of_value(&d, &o), RC_OK);
  EXPECT_TRUE(str_loc(o) >= strs()->start && str_loc(o) < strs()->limit);
  // Makes the string region look full. With the allocator failing as well, no new region can be
  // had and the image has nowhere to go, which gives error 306.
  strs()->avail = strs()->limit;
  region_area_malloc = [](size_t) -> void * { return nullptr; };
  EXPECT_EQ(image_of_value(&d, &o), RC_ERROR);
  EXPECT_EQ(roottstate.t_errornumber, 306);
  // The allocator is global, so it must be put back for the tests that follow. The two checks
  // before this line use EXPECT, which lets the test go on to it even when they fail.
  region_area_malloc = malloc;
}

// The stream and string-region forms of every byte agree, under each quote.
TEST_F(ImageTest, EscapingAgreesForEveryByte) {
  // With 0 for the quote neither quote character is escaped; otherwise only the one given is.
  for (int quote : {0, int{'"'}, int{'\''}}) {
    for (int c = 0; c < 256; c++) {
      char *buf = nullptr;
      size_t len = 0;
      FILE *f = open_memstream(&buf, &len);
      img_putchar(f, c, quote);
      fclose(f);
      std::string stream(buf, len);
      free(buf);
      // The string form appends at the free end of the region and answers how many bytes it wrote,
      // so the old end is where its text begins.
      char *before = strs()->avail;
      int n = img_strchar(c, quote);
      ASSERT_EQ(n, static_cast<int>(stream.size()));
      EXPECT_EQ(std::string(before, n), stream) << c;
      // Printable bytes other than the backslash and the current quote must come through
      // unchanged, so a double quote stays plain when the quote is single.
      if (c >= 32 && c < 127 && c != '\\' && c != quote) {
        EXPECT_EQ(stream, std::string(1, static_cast<char>(c)));
      }
    }
  }
}
