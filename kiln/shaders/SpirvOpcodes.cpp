#include "kiln/shaders/SpirvOpcodes.h"

#define SPV_ENABLE_UTILITY_CODE
#include <algorithm>
#include <iterator>
#include <spirv/unified1/spirv.hpp>

namespace Kiln::Spirv
{

namespace
{

struct OpcodeName
{
  uint32_t opcode;
  const char* name;
};

// Generated from the SPIR-V headers.
constexpr OpcodeName s_opcodeNames[] = {
#include "SpirvOpcodeNames.inc"
};

struct OpcodeRange
{
  uint32_t first;
  uint32_t last;
};

constexpr OpcodeRange s_supported[] = {
    {1, 1},     {3, 3},     {5, 6},     {10, 12},   {14, 17},   {19, 30},   {32, 33},
    {41, 44},   {46, 46},   {50, 50},   {54, 57},   {59, 59},   {61, 62},   {65, 65},
    {71, 72},   {79, 84},   {86, 100},  {103, 103}, {106, 106}, {109, 112}, {124, 124},
    {126, 152}, {154, 155}, {164, 191}, {194, 205}, {207, 209}, {245, 255}, {400, 400},
};

} // namespace

void resultAndType(uint32_t opcode, bool& hasResult, bool& hasResultType)
{
  spv::HasResultAndType(static_cast<spv::Op>(opcode), &hasResult, &hasResultType);
}

const char* opcodeName(uint32_t opcode)
{
  const auto found = std::find_if(std::begin(s_opcodeNames), std::end(s_opcodeNames),
                                  [opcode](const OpcodeName& entry) { return entry.opcode == opcode; });
  return found != std::end(s_opcodeNames) ? found->name : "Unknown";
}

bool isSupportedOpcode(uint32_t opcode)
{
  return std::any_of(std::begin(s_supported), std::end(s_supported),
                     [opcode](const OpcodeRange& range) { return opcode >= range.first && opcode <= range.last; });
}

IdOperandRule idOperandRule(uint32_t opcode)
{
  constexpr uint8_t All = IdOperandRule::All;
  switch (opcode)
  {
  case 12: // OpExtInst
    return {3, All, 1};
  case 15: // OpEntryPoint
    return {2, All, 1};
  case 16:  // OpExecutionMode
  case 71:  // OpDecorate
  case 72:  // OpMemberDecorate
  case 250: // OpBranchConditional
  case 251: // OpSwitch
  case 254: // OpReturnValue
    return {1, 1};
  case 23: // OpTypeVector
  case 25: // OpTypeImage
  case 27: // OpTypeSampledImage
  case 29: // OpTypeRuntimeArray
    return {2, 1};
  case 28: // OpTypeArray
    return {2, 2};
  case 30: // OpTypeStruct
  case 33: // OpTypeFunction
    return {2, All};
  case 32:  // OpTypePointer
  case 61:  // OpLoad
  case 81:  // OpCompositeExtract
  case 83:  // OpCopyObject
  case 84:  // OpTranspose
  case 100: // OpImage
  case 106: // OpImageQueryLevels
  case 109: // OpConvertFToU
  case 110: // OpConvertFToS
  case 111: // OpConvertSToF
  case 112: // OpConvertUToF
  case 124: // OpBitcast
  case 126: // OpSNegate
  case 127: // OpFNegate
  case 154: // OpAny
  case 155: // OpAll
  case 168: // OpLogicalNot
  case 200: // OpNot
  case 204: // OpBitReverse
  case 205: // OpBitCount
  case 207: // OpDPdx
  case 208: // OpDPdy
  case 209: // OpFwidth
  case 400: // OpCopyLogical
    return {3, 1};
  case 44: // OpConstantComposite
  case 57: // OpFunctionCall
  case 65: // OpAccessChain
  case 80: // OpCompositeConstruct
    return {3, All};
  case 54: // OpFunction
  case 59: // OpVariable
    return {4, 1};
  case 62: // OpStore
    return {1, 2};
  case 79:  // OpVectorShuffle
  case 82:  // OpCompositeInsert
  case 86:  // OpSampledImage
  case 103: // OpImageQuerySizeLod
    return {3, 2};
  case 87: // OpImageSampleImplicitLod
  case 88: // OpImageSampleExplicitLod
  case 91: // OpImageSampleProjImplicitLod
  case 92: // OpImageSampleProjExplicitLod
  case 95: // OpImageFetch
  case 98: // OpImageRead
    return {3, All, 2};
  case 89: // OpImageSampleDrefImplicitLod
  case 90: // OpImageSampleDrefExplicitLod
  case 93: // OpImageSampleProjDrefImplicitLod
  case 94: // OpImageSampleProjDrefExplicitLod
  case 96: // OpImageGather
  case 97: // OpImageDrefGather
    return {3, All, 3};
  case 99: // OpImageWrite
    return {1, All, 3};
  case 169: // OpSelect
  case 202: // OpBitFieldSExtract
  case 203: // OpBitFieldUExtract
    return {3, 3};
  case 201: // OpBitFieldInsert
    return {3, 4};
  case 245: // OpPhi
    return {3, All, IdOperandRule::NoSkip, true};
  default:
    break;
  }
  if ((opcode >= 128 && opcode <= 152) || (opcode >= 164 && opcode <= 167) || (opcode >= 170 && opcode <= 191) ||
      (opcode >= 194 && opcode <= 199))
  {
    return {3, 2};
  }
  return {};
}

} // namespace Kiln::Spirv
