// The tables that map a decoded instruction to a generator operation.
#pragma once

#include "V64Orevad/generator.h"
#include "V64Orevad/mips_decoder.h"

#include <array>
#include <optional>

namespace V64Orevad
{

struct UnaryEntry
{
  UnaryOperation operation;
  bool check_fr = false;
  bool check_nan = false;
};

struct BinaryEntry
{
  BinaryOperation operation;
  bool check_fr = false;
  bool check_nan = false;
};

struct BranchEntry
{
  BranchCondition condition;
  bool link = false;
  bool likely = false;
};

// Indexed by static_cast<size_t>(InstrId), with one slot for each id below InstrId::Count; an
// empty optional means that id has no entry in the table.
template <typename T> using InstructionTable = std::array<std::optional<T>, static_cast<size_t>(InstrId::Count)>;

// Each accessor returns a const reference, so callers read a table without copying its Count
// slots.
const InstructionTable<UnaryEntry>& unary_table();
const InstructionTable<BinaryEntry>& binary_table();
const InstructionTable<BranchEntry>& branch_table();
const InstructionTable<StoreOperation>& store_table();

} // namespace V64Orevad
