// Flag bits of ucode declarations, shared by the translator that writes them
// and the linker that reads them.
#pragma once

namespace support::ucflags {

enum : int {
  F_Global = 0x1,
  F_Proc = 0x4,
  F_Record = 0x8,
  F_Dynamic = 0x10,
  F_Static = 0x20,
  F_Builtin = 0x40,
  F_StrInv = 0x80,
  F_ImpError = 0x100,
  F_Argument = 0x200,
  F_IntLit = 0x400,
  F_RealLit = 0x800,
  F_StrLit = 0x1000,
  F_CsetLit = 0x2000,
  F_Field = 0x4000,
  F_SmplInv = 0x8000,
};

}  // namespace support::ucflags
