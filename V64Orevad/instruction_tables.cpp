/*
 * Builds four lookup tables indexed by InstrId that map each instruction to the operation it
 * translates into: a unary operation, a binary operation, a branch condition or a store. Each
 * builder fills its entries through a local lambda, and any slot it never assigns keeps the table
 * type's default value. Unary and binary entries also carry two flags, which are false unless an
 * entry sets them, and branch entries carry link and likely flags. The four public getters build
 * their table once on first use through a function-local static and return a const reference to
 * it.
 */
#include "V64Orevad/instruction_tables.h"

namespace V64Orevad
{
namespace
{

using I = InstrId;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;

// InstrId values are used directly as table positions, so the table type must hold at least as
// many slots as there are ids.
constexpr size_t idx(I id)
{
  return static_cast<size_t>(id);
}

// The fr and nan flags default to false, so entries that omit them, such as the mtc1 and mfhi
// moves, set neither.
InstructionTable<UnaryEntry> build_unary()
{
  InstructionTable<UnaryEntry> t;
  // The lambda captures t by reference and assigns the slot, so a second call for the same id
  // would overwrite the first.
  const auto add = [&](I id, U kind, O out, O in, bool fr = false, bool nan = false) {
    t[idx(id)] = UnaryEntry{{kind, out, in}, fr, nan};
  };
  // Reads the unsigned 16-bit immediate and applies Lui, writing the result to rt.
  add(I::lui, U::Lui, O::Rt, O::ImmU16);
  add(I::mthi, U::None, O::Hi, O::Rs);
  add(I::mtlo, U::None, O::Lo, O::Rs);
  add(I::mfhi, U::None, O::Rd, O::Hi);
  add(I::mflo, U::None, O::Rd, O::Lo);
  add(I::mtc1, U::None, O::FsU32L, O::Rt);
  // mfc1 is the only move here with a modifier: it applies ToInt32 when reading the FsU32L view
  // into rt, whereas mtc1 writes rt unmodified.
  add(I::mfc1, U::ToInt32, O::Rt, O::FsU32L);
  add(I::dmtc1, U::None, O::FsU64, O::Rt);
  add(I::dmfc1, U::None, O::Rt, O::FsU64);
  // Every FPR-to-FPR entry from here on sets fr, while moves set nan false and negate, abs and
  // sqrt set it true.
  add(I::mov_s, U::None, O::Fd, O::Fs, true);
  add(I::mov_d, U::None, O::FdDouble, O::FsDouble, true);
  add(I::neg_s, U::NegateFloat, O::Fd, O::Fs, true, true);
  add(I::neg_d, U::NegateDouble, O::FdDouble, O::FsDouble, true, true);
  add(I::abs_s, U::AbsFloat, O::Fd, O::Fs, true, true);
  add(I::abs_d, U::AbsDouble, O::FdDouble, O::FsDouble, true, true);
  add(I::sqrt_s, U::SqrtFloat, O::Fd, O::Fs, true, true);
  add(I::sqrt_d, U::SqrtDouble, O::FdDouble, O::FsDouble, true, true);
  // Conversions whose input is an integer view, FsU32L or FsU64, leave nan false, while cvt_d_s,
  // cvt_s_d, cvt_l_d and cvt_l_s set it.
  add(I::cvt_s_w, U::ConvertSFromW, O::Fd, O::FsU32L, true);
  add(I::cvt_w_s, U::ConvertWFromS, O::FdU32L, O::Fs, true);
  add(I::cvt_d_w, U::ConvertDFromW, O::FdDouble, O::FsU32L, true);
  add(I::cvt_w_d, U::ConvertWFromD, O::FdU32L, O::FsDouble, true);
  add(I::cvt_d_s, U::ConvertDFromS, O::FdDouble, O::Fs, true, true);
  add(I::cvt_s_d, U::ConvertSFromD, O::Fd, O::FsDouble, true, true);
  add(I::cvt_d_l, U::ConvertDFromL, O::FdDouble, O::FsU64, true);
  add(I::cvt_l_d, U::ConvertLFromD, O::FdU64, O::FsDouble, true, true);
  add(I::cvt_s_l, U::ConvertSFromL, O::Fd, O::FsU64, true);
  add(I::cvt_l_s, U::ConvertLFromS, O::FdU64, O::Fs, true, true);
  // All of these write the FdU32L view and set fr only.
  add(I::trunc_w_s, U::TruncateWFromS, O::FdU32L, O::Fs, true);
  add(I::trunc_w_d, U::TruncateWFromD, O::FdU32L, O::FsDouble, true);
  add(I::round_w_s, U::RoundWFromS, O::FdU32L, O::Fs, true);
  add(I::round_w_d, U::RoundWFromD, O::FdU32L, O::FsDouble, true);
  add(I::ceil_w_s, U::CeilWFromS, O::FdU32L, O::Fs, true);
  add(I::ceil_w_d, U::CeilWFromD, O::FdU32L, O::FsDouble, true);
  add(I::floor_w_s, U::FloorWFromS, O::FdU32L, O::Fs, true);
  add(I::floor_w_d, U::FloorWFromD, O::FdU32L, O::FsDouble, true);
  return t;
}

// add gives each operand its own modifier, and plain passes None for both, so plain entries use
// the raw operand values.
InstructionTable<BinaryEntry> build_binary()
{
  InstructionTable<BinaryEntry> t;
  const auto add = [&](I id, B kind, O out, U m1, O a, U m2, O b, bool fr = false, bool nan = false) {
    t[idx(id)] = BinaryEntry{{kind, out, BinaryOperands{{m1, m2}, {a, b}}}, fr, nan};
  };
  const auto plain = [&](I id, B kind, O out, O a, O b, bool fr = false, bool nan = false)
  { add(id, kind, out, U::None, a, U::None, b, fr, nan); };
  // Each loop maps several ids to one identical entry, so add and addu both become Add32 of rs and
  // rt into rd.
  for (I id : {I::add, I::addu})
    plain(id, B::Add32, O::Rd, O::Rs, O::Rt);
  for (I id : {I::sub, I::subu, I::negu})
    plain(id, B::Sub32, O::Rd, O::Rs, O::Rt);
  for (I id : {I::dadd, I::daddu})
    plain(id, B::Add64, O::Rd, O::Rs, O::Rt);
  for (I id : {I::dsub, I::dsubu})
    plain(id, B::Sub64, O::Rd, O::Rs, O::Rt);
  // The immediate forms write rt; the add forms take a signed 16-bit immediate, while andi, ori
  // and xori take ImmU16.
  for (I id : {I::addi, I::addiu})
    plain(id, B::Add32, O::Rt, O::Rs, O::ImmS16);
  for (I id : {I::daddi, I::daddiu})
    plain(id, B::Add64, O::Rt, O::Rs, O::ImmS16);
  plain(I::and_, B::And, O::Rd, O::Rs, O::Rt);
  plain(I::or_, B::Or, O::Rd, O::Rs, O::Rt);
  plain(I::nor, B::Nor, O::Rd, O::Rs, O::Rt);
  plain(I::xor_, B::Xor, O::Rd, O::Rs, O::Rt);
  plain(I::andi, B::And, O::Rt, O::Rs, O::ImmU16);
  plain(I::ori, B::Or, O::Rt, O::Rs, O::ImmU16);
  plain(I::xori, B::Xor, O::Rt, O::Rs, O::ImmU16);
  // The shift amount comes from rs, masked by Mask5 for 32-bit shifts and Mask6 for 64-bit ones.
  // For example srlv becomes Srl32 of rt under ToU32 and rs under Mask5, written to rd.
  add(I::sllv, B::Sll32, O::Rd, U::None, O::Rt, U::Mask5, O::Rs);
  add(I::dsllv, B::Sll64, O::Rd, U::None, O::Rt, U::Mask6, O::Rs);
  add(I::srlv, B::Srl32, O::Rd, U::ToU32, O::Rt, U::Mask5, O::Rs);
  add(I::dsrlv, B::Srl64, O::Rd, U::ToUnsigned, O::Rt, U::Mask6, O::Rs);
  add(I::srav, B::Sra32, O::Rd, U::ToSigned, O::Rt, U::Mask5, O::Rs);
  add(I::dsrav, B::Sra64, O::Rd, U::ToSigned, O::Rt, U::Mask6, O::Rs);
  // The fixed shifts take their amount from Sa, and the dsll32, dsrl32 and dsra32 forms use Sa32;
  // the left shifts leave rt unmodified.
  plain(I::sll, B::Sll32, O::Rd, O::Rt, O::Sa);
  plain(I::dsll, B::Sll64, O::Rd, O::Rt, O::Sa);
  plain(I::dsll32, B::Sll64, O::Rd, O::Rt, O::Sa32);
  // Right shifts convert rt first: ToU32 or ToUnsigned for logical shifts and ToSigned for
  // arithmetic ones.
  add(I::srl, B::Srl32, O::Rd, U::ToU32, O::Rt, U::None, O::Sa);
  add(I::dsrl, B::Srl64, O::Rd, U::ToUnsigned, O::Rt, U::None, O::Sa);
  add(I::dsrl32, B::Srl64, O::Rd, U::ToUnsigned, O::Rt, U::None, O::Sa32);
  add(I::sra, B::Sra32, O::Rd, U::ToSigned, O::Rt, U::None, O::Sa);
  add(I::dsra, B::Sra64, O::Rd, U::ToSigned, O::Rt, U::None, O::Sa);
  add(I::dsra32, B::Sra64, O::Rd, U::ToSigned, O::Rt, U::None, O::Sa32);
  // All four use Less, and signedness comes only from the modifiers: slt and sltu convert both
  // registers, while slti and sltiu convert rs alone and keep the ImmS16 operand unmodified.
  add(I::slt, B::Less, O::Rd, U::ToSigned, O::Rs, U::ToSigned, O::Rt);
  add(I::sltu, B::Less, O::Rd, U::ToUnsigned, O::Rs, U::ToUnsigned, O::Rt);
  add(I::slti, B::Less, O::Rt, U::ToSigned, O::Rs, U::None, O::ImmS16);
  add(I::sltiu, B::Less, O::Rt, U::ToUnsigned, O::Rs, U::None, O::ImmS16);
  // Float and double arithmetic set both fr and nan, and the double forms use the Double views for
  // all three operands.
  plain(I::add_s, B::AddFloat, O::Fd, O::Fs, O::Ft, true, true);
  plain(I::sub_s, B::SubFloat, O::Fd, O::Fs, O::Ft, true, true);
  plain(I::mul_s, B::MulFloat, O::Fd, O::Fs, O::Ft, true, true);
  plain(I::div_s, B::DivFloat, O::Fd, O::Fs, O::Ft, true, true);
  plain(I::add_d, B::AddDouble, O::FdDouble, O::FsDouble, O::FtDouble, true, true);
  plain(I::sub_d, B::SubDouble, O::FdDouble, O::FsDouble, O::FtDouble, true, true);
  plain(I::mul_d, B::MulDouble, O::FdDouble, O::FsDouble, O::FtDouble, true, true);
  plain(I::div_d, B::DivDouble, O::FdDouble, O::FsDouble, O::FtDouble, true, true);
  // Conditions 0-7 and their signalling twins 8-15: false, unordered, equal, less and less-or-equal, each plain and
  // also true when unordered. No FPU exception is raised for a NaN.
  plain(I::c_f_s, B::False, O::Cop1cs, O::Fs, O::Ft, true);
  // Each pair shares one BinaryKind, so an entry's operation never tells the first id of a pair
  // from the second. All compares write Cop1cs and set fr but not nan.
  plain(I::c_sf_s, B::False, O::Cop1cs, O::Fs, O::Ft, true);
  for (I id : {I::c_un_s, I::c_ngle_s})
    plain(id, B::UnorderedFloat, O::Cop1cs, O::Fs, O::Ft, true);
  for (I id : {I::c_eq_s, I::c_seq_s})
    plain(id, B::EqualFloat, O::Cop1cs, O::Fs, O::Ft, true);
  for (I id : {I::c_ueq_s, I::c_ngl_s})
    plain(id, B::UnorderedEqualFloat, O::Cop1cs, O::Fs, O::Ft, true);
  for (I id : {I::c_olt_s, I::c_lt_s})
    plain(id, B::LessFloat, O::Cop1cs, O::Fs, O::Ft, true);
  for (I id : {I::c_ult_s, I::c_nge_s})
    plain(id, B::UnorderedLessFloat, O::Cop1cs, O::Fs, O::Ft, true);
  for (I id : {I::c_ole_s, I::c_le_s})
    plain(id, B::LessEqFloat, O::Cop1cs, O::Fs, O::Ft, true);
  for (I id : {I::c_ule_s, I::c_ngt_s})
    plain(id, B::UnorderedLessEqFloat, O::Cop1cs, O::Fs, O::Ft, true);
  // The double compares repeat the single-precision pairing over the FsDouble and FtDouble views.
  plain(I::c_f_d, B::False, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  plain(I::c_df_d, B::False, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  for (I id : {I::c_un_d, I::c_ngle_d})
    plain(id, B::UnorderedDouble, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  for (I id : {I::c_eq_d, I::c_seq_d})
    plain(id, B::EqualDouble, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  for (I id : {I::c_ueq_d, I::c_ngl_d})
    plain(id, B::UnorderedEqualDouble, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  for (I id : {I::c_olt_d, I::c_lt_d})
    plain(id, B::LessDouble, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  for (I id : {I::c_ult_d, I::c_nge_d})
    plain(id, B::UnorderedLessDouble, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  for (I id : {I::c_ole_d, I::c_le_d})
    plain(id, B::LessEqDouble, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  for (I id : {I::c_ule_d, I::c_ngt_d})
    plain(id, B::UnorderedLessEqDouble, O::Cop1cs, O::FsDouble, O::FtDouble, true);
  // Loads write rt and take rs as the base and the signed immediate as the offset, with no
  // modifiers.
  plain(I::ld, B::LoadDoubleword, O::Rt, O::Rs, O::ImmS16);
  plain(I::lw, B::LoadWord, O::Rt, O::Rs, O::ImmS16);
  plain(I::lwu, B::LoadWordUnsigned, O::Rt, O::Rs, O::ImmS16);
  plain(I::lh, B::LoadHalf, O::Rt, O::Rs, O::ImmS16);
  plain(I::lhu, B::LoadHalfUnsigned, O::Rt, O::Rs, O::ImmS16);
  plain(I::lb, B::LoadByte, O::Rt, O::Rs, O::ImmS16);
  plain(I::lbu, B::LoadByteUnsigned, O::Rt, O::Rs, O::ImmS16);
  plain(I::ldl, B::LoadDoublewordLeft, O::Rt, O::Rs, O::ImmS16);
  plain(I::ldr, B::LoadDoublewordRight, O::Rt, O::Rs, O::ImmS16);
  plain(I::lwl, B::LoadWordLeft, O::Rt, O::Rs, O::ImmS16);
  plain(I::lwr, B::LoadWordRight, O::Rt, O::Rs, O::ImmS16);
  // lwc1 reuses LoadWord into the FtU32L view, and ldc1 uses LoadDoubleword into FtU64, the only
  // load here that sets fr.
  plain(I::lwc1, B::LoadWord, O::FtU32L, O::Rs, O::ImmS16);
  plain(I::ldc1, B::LoadDoubleword, O::FtU64, O::Rs, O::ImmS16, true);
  return t;
}

// The second operand's modifier is always None, so only the first operand can be converted before
// the comparison.
InstructionTable<BranchEntry> build_branch()
{
  InstructionTable<BranchEntry> t;
  const auto add = [&](I id, B cmp, U m1, O a, O b, bool link, bool likely) {
    t[idx(id)] = BranchEntry{{cmp, BinaryOperands{{m1, U::None}, {a, b}}}, link, likely};
  };
  // The equality branches compare rs and rt unmodified; the l forms differ only by setting likely.
  add(I::beq, B::Equal, U::None, O::Rs, O::Rt, false, false);
  add(I::beql, B::Equal, U::None, O::Rs, O::Rt, false, true);
  add(I::bne, B::NotEqual, U::None, O::Rs, O::Rt, false, false);
  add(I::bnel, B::NotEqual, U::None, O::Rs, O::Rt, false, true);
  // Compares against zero apply ToSigned to rs, so for example bltz is taken when rs read as
  // signed is less than zero.
  add(I::bgez, B::GreaterEq, U::ToSigned, O::Rs, O::Zero, false, false);
  add(I::bgezl, B::GreaterEq, U::ToSigned, O::Rs, O::Zero, false, true);
  add(I::bgtz, B::Greater, U::ToSigned, O::Rs, O::Zero, false, false);
  add(I::bgtzl, B::Greater, U::ToSigned, O::Rs, O::Zero, false, true);
  add(I::blez, B::LessEq, U::ToSigned, O::Rs, O::Zero, false, false);
  add(I::blezl, B::LessEq, U::ToSigned, O::Rs, O::Zero, false, true);
  add(I::bltz, B::Less, U::ToSigned, O::Rs, O::Zero, false, false);
  add(I::bltzl, B::Less, U::ToSigned, O::Rs, O::Zero, false, true);
  // These are the only entries with link set, and bgezall and bltzall also set likely.
  add(I::bgezal, B::GreaterEq, U::ToSigned, O::Rs, O::Zero, true, false);
  add(I::bgezall, B::GreaterEq, U::ToSigned, O::Rs, O::Zero, true, true);
  add(I::bltzal, B::Less, U::ToSigned, O::Rs, O::Zero, true, false);
  add(I::bltzall, B::Less, U::ToSigned, O::Rs, O::Zero, true, true);
  // The FPU condition branches compare Cop1cs with zero: bc1f is taken when it equals zero, and
  // bc1t when it does not.
  add(I::bc1f, B::Equal, U::None, O::Cop1cs, O::Zero, false, false);
  add(I::bc1fl, B::Equal, U::None, O::Cop1cs, O::Zero, false, true);
  add(I::bc1t, B::NotEqual, U::None, O::Cop1cs, O::Zero, false, false);
  add(I::bc1tl, B::NotEqual, U::None, O::Cop1cs, O::Zero, false, true);
  return t;
}

// Each store entry names only its kind and its value source; the address is not part of the entry.
InstructionTable<StoreOperation> build_store()
{
  InstructionTable<StoreOperation> t;
  using S = StoreKind;
  t[idx(I::sd)] = StoreOperation{S::StoreDoubleword, O::Rt};
  t[idx(I::sdl)] = StoreOperation{S::StoreDoublewordLeft, O::Rt};
  t[idx(I::sdr)] = StoreOperation{S::StoreDoublewordRight, O::Rt};
  t[idx(I::sw)] = StoreOperation{S::StoreWord, O::Rt};
  t[idx(I::swl)] = StoreOperation{S::StoreWordLeft, O::Rt};
  t[idx(I::swr)] = StoreOperation{S::StoreWordRight, O::Rt};
  t[idx(I::sh)] = StoreOperation{S::StoreHalf, O::Rt};
  t[idx(I::sb)] = StoreOperation{S::StoreByte, O::Rt};
  // The FPU stores read the stored value from the FtU64 or FtU32L view of ft instead of rt.
  t[idx(I::sdc1)] = StoreOperation{S::StoreFloatDoubleword, O::FtU64};
  t[idx(I::swc1)] = StoreOperation{S::StoreFloatWord, O::FtU32L};
  return t;
}

} // namespace

// The function-local static is built on the first call, with initialisation made thread-safe by
// C++11, and lives until the program ends, so the returned reference stays valid. The other three
// getters work the same way.
const InstructionTable<UnaryEntry>& unary_table()
{
  static const InstructionTable<UnaryEntry> s_table = build_unary();
  return s_table;
}

const InstructionTable<BinaryEntry>& binary_table()
{
  static const InstructionTable<BinaryEntry> s_table = build_binary();
  return s_table;
}

const InstructionTable<BranchEntry>& branch_table()
{
  static const InstructionTable<BranchEntry> s_table = build_branch();
  return s_table;
}

const InstructionTable<StoreOperation>& store_table()
{
  static const InstructionTable<StoreOperation> s_table = build_store();
  return s_table;
}

} // namespace V64Orevad
