// The window and drawing names of a build without graphics: every one is a
// built-in of its own with its parameter count (Active none; QueryPointer,
// Uncouple, WSync and WinAssociate one; the rest any number), and each
// raises 121.
#include <gtest/gtest.h>

#include <cstring>

#include "vm/builtins/bitable.h"
#include "vm/values/errors.h"
#include "vm/values/pstate.h"

namespace {

// Checks that window and drawing names resolve through the built-in table to blocks with the
// expected parameter count. The names are grouped by that count: this array for -1, the next one
// for 1, and Active by itself for 0. The test sorts the table, sends each name through the local
// lookup helper and compares param_count. A final comparison of two entry pointers shows that
// those two names do not share a routine. The built-ins are not called; only their table data is
// read.
const char *const variadic[] = {"Alert",
                                "Bg",
                                "Clip",
                                "Clone",
                                "Color",
                                "ColorValue",
                                "CopyArea",
                                "Couple",
                                "DrawArc",
                                "DrawCircle",
                                "DrawCurve",
                                "DrawImage",
                                "DrawLine",
                                "DrawPoint",
                                "DrawPolygon",
                                "DrawRectangle",
                                "DrawSegment",
                                "DrawString",
                                "EraseArea",
                                "Event",
                                "Fg",
                                "FillArc",
                                "FillCircle",
                                "FillPolygon",
                                "FillRectangle",
                                "Font",
                                "FreeColor",
                                "GotoRC",
                                "GotoXY",
                                "Lower",
                                "NewColor",
                                "PaletteChars",
                                "PaletteColor",
                                "PaletteKey",
                                "Pattern",
                                "Pending",
                                "Pixel",
                                "Raise",
                                "ReadImage",
                                "TextWidth",
                                "WAttrib",
                                "WDefault",
                                "WFlush",
                                "WriteImage",
                                "WinPlayMedia",
                                "WinButton",
                                "WinScrollBar",
                                "WinMenuBar",
                                "WinEditRegion",
                                "WinColorDialog",
                                "WinFontDialog",
                                "WinOpenDialog",
                                "WinSelectDialog",
                                "WinSaveDialog",
                                "DrawTorus",
                                "DrawCube",
                                "DrawSphere",
                                "DrawCylinder",
                                "DrawDisk",
                                "Eye",
                                "PushMatrix",
                                "PushRotate",
                                "PushScale",
                                "PushTranslate",
                                "PopMatrix",
                                "IdentityMatrix",
                                "MatrixMode",
                                "MultMatrix",
                                "Normals",
                                "Scale",
                                "Rotate",
                                "Translate",
                                "Texture",
                                "Texcoord",
                                "Refresh",
                                "WindowContents",
                                "WSection"};
// A name belongs in just one of the two arrays: listed in both, its count would have to be 1 and
// -1 at once, and one of the loops would fail.
const char *const one[] = {"QueryPointer", "Uncouple", "WSync", "WinAssociate"};

// Arity 0 asks for a function by name, while operator symbols are looked up with their operand
// count. The length leaves out the terminator, so WSync is passed with 5. An unknown name gives
// null, so the result must be tested before it is read through.
b_proc *find(const char *n) { return find_builtin(n, static_cast<word>(strlen(n)), 0); }

TEST(GraphicsNames, EachHasItsCountAndItsOwnRoutine) {
  // Has to precede the first lookup, because bisection by name needs the table in order.
  sort_builtins();
  // The array's size in bytes divided by that of one pointer gives the number of names. Adding or
  // dropping a name without changing 77 ends the test here; without this check a dropped name
  // would simply go untested.
  ASSERT_EQ(sizeof variadic / sizeof variadic[0], 77u);
  b_proc *active = find("Active");
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->param_count, 0);
  for (const char *n : one) {
    // ASSERT leaves the whole test at the first missing name, which keeps the next line from
    // dereferencing null. A wrong count is only recorded, and the loop goes on.
    ASSERT_NE(find(n), nullptr) << n;
    EXPECT_EQ(find(n)->param_count, 1) << n;
  }
  for (const char *n : variadic) {
    ASSERT_NE(find(n), nullptr) << n;
    EXPECT_EQ(find(n)->param_count, -1) << n;
  }
  // Not the fallback of names without a routine: each was built for this.
  EXPECT_NE(find("DrawLine")->entry.ptr, find("DrawCircle")->entry.ptr);
}

}  // namespace
