/*
 * Tracks the RSP's transform state for the HLE display list: segment translation of addresses,
 * model-view and projection matrix stacks, a combined model-view-projection matrix, world basis
 * matrices and matrix-group settings. N64 matrices are read from RDRAM as s15.16 fixed point,
 * integer halves before fractions, and converted to floats. applyMatrix then loads them onto, or
 * multiplies them into, the top of the selected stack, keeping each projection whole and also as a
 * view part and a projection part. Stack changes raise flags such as modelViewProjChanged and
 * projectionChanged. computeModelViewProj rebuilds the combined matrix from both stack tops, while
 * forceMatrix and insertMatrix write it directly.
 */
#include "kiln/hle/RSP.h"

#include "kiln/base/MatrixHelpers.h"
#include "kiln/hle/GBI.h"
#include "kiln/hle/State.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/matrix.hpp>

namespace Kiln
{
// integer is the high halfword and fraction the low halfword of an s15.16 value. Integer 1 with
// fraction 0x8000 is 1.5; integer -1 with 0x8000 is -0.5.
float fixedMatrixElement(int16_t integer, uint16_t fraction)
{
  const int32_t value = int32_t((uint32_t(uint16_t(integer)) << 16) | fraction);
  return float(value) * (1.0f / 65536.0f);
}

float readN64MatrixElement(const uint8_t* matrix, uint32_t row, uint32_t col)
{
  // The 64 bytes hold 16 integer halfwords and then 16 fractions. Each host-order word has its two
  // halfwords swapped, hence col ^ 1.
  const uint32_t h = row * 4 + (col ^ 1);
  int16_t integer = 0;
  uint16_t fraction = 0;
  std::memcpy(&integer, matrix + h * 2, 2);
  std::memcpy(&fraction, matrix + 32 + h * 2, 2);
  return fixedMatrixElement(integer, fraction);
}

void convertN64Matrix(const uint8_t* matrix, glm::mat4& out)
{
  for (uint32_t r = 0; r < 4; r++)
  {
    for (uint32_t c = 0; c < 4; c++)
    {
      // Row r of the N64 matrix becomes GLM column r, since out[r] is a column.
      out[r][c] = readN64MatrixElement(matrix, r, c);
    }
  }
}

namespace
{
// The s15.16 bits of an element, saturated: a combined matrix can leave the fixed-point range.
uint32_t fixedBits(float value)
{
  // NaN becomes 0, and values outside the 32-bit range clamp to its ends.
  const double scaled = double(value) * 65536.0;
  if (std::isnan(scaled))
  {
    return 0;
  }
  return uint32_t(int32_t(std::clamp(scaled, -2147483648.0, 2147483647.0)));
}
} // namespace

void setN64MatrixInteger(glm::mat4& m, uint32_t row, uint32_t col, uint32_t value)
{
  const uint32_t fixed = fixedBits(m[row][col]);
  // Keeps the current fraction and replaces the integer half: 2.25 (0x00024000) with integer
  // 0xFFFF becomes 0xFFFF4000, which is -0.75.
  const uint32_t merged = (fixed & 0xFFFF) | (value << 16);
  m[row][col] = float(int32_t(merged)) * (1.0f / 65536.0f);
}

void setN64MatrixFraction(glm::mat4& m, uint32_t row, uint32_t col, uint32_t value)
{
  const uint32_t fixed = fixedBits(m[row][col]);
  const uint32_t merged = (fixed & 0xFFFF0000) | (value & 0xFFFF);
  m[row][col] = float(int32_t(merged)) * (1.0f / 65536.0f);
}

RSP::RSP(State* owner) : state(owner)
{
  // Every stack slot starts zeroed, not only the first ones that reset clears.
  modelViewStack.fill(glm::mat4(0.0f));
  projViewStack.fill(glm::mat4(0.0f));
  projPartStack.fill(glm::mat4(0.0f));
  projectionStack.fill(glm::mat4(0.0f));
  inverseProjectionStack.fill(glm::mat4(0.0f));
  modelViewProjMatrix = glm::mat4(0.0f);
  modelViewGroupStack.fill(MatrixGroup());
  projectionGroupStack.fill(MatrixGroup());
  reset();
}

void RSP::reset()
{
  modelViewStackSize = 1;
  modelViewStack[0] = glm::mat4(0.0f);
  modelViewSegmentedStack[0] = 0;
  modelViewPhysicalStack[0] = 0;
  projectionStackSize = 1;
  projViewStack[0] = glm::mat4(0.0f);
  projPartStack[0] = glm::mat4(0.0f);
  projectionStack[0] = glm::mat4(0.0f);
  inverseProjectionStack[0] = glm::mat4(0.0f);
  projectionSegmentedStack[0] = 0;
  projectionPhysicalStack[0] = 0;
  curViewProjIndex = curWorldIndex = curFogIndex = curLightIndex = curLookAtIndex = 0;
  curLightCount = 0;
  projectionChanged = inverseProjectionValid = viewportChanged = false;
  modelViewProjMatrix = glm::mat4(0.0f);
  modelViewProjChanged = modelViewProjForced = false;
  curProjectionIndex = -1;
  viewportStack[0] = RSPViewport{};
  viewportStackSize = 1;
  clipRatios = {1, 1, -1, -1};
  for (auto& vertex : vertices)
  {
    vertex.fill(0);
  }
  vertexIndices.fill(0);
  usedVertices.reset();
  for (auto& light : lights)
  {
    light.fill(0);
  }
  lightCount = 0;
  fogRecordIndex = lightsRecordIndex = lightsRecordCount = lookAtRecordIndex = 0;
  fogChanged = true;
  lightsChanged = false;
  lookAtChanged = true;
  lookAt = {};
  otherModeStack[0] = {0, 0x00080CFF};
  otherModeStackSize = 1;
  geometryModeStack[0] = 0x00800000;
  geometryModeStackSize = 1;
  fog = {0.0f, 0.0f};
  segments.fill(0);
  resetExtended();
}

void RSP::resetExtended()
{
  viewportOrigin = 0x800;
  viewportOffsetX = viewportOffsetY = 0;
  viewportOriginStack[0] = 0x800;
  vertexTestZMode = 0;
  vertexTestZIndex = 0;
  modelViewGroupStackSize = 1;
  modelViewGroupStack[0] = MatrixGroup();
  modelViewGroupChanged = false;
  modelViewGroupIndex = 0;
  projectionGroupStackSize = 1;
  projectionGroupStack[0] = MatrixGroup();
  projectionGroupChanged = false;
  projectionGroupIndex = 0;
  worldBasisA = worldBasisB = worldBasis = glm::mat4(1.0f);
  inverseWorldBasisA = inverseWorldBasisB = inverseWorldBasis = glm::mat4(1.0f);
  vertexOverrideAddress = {};
  vertexOverrideBase = {};
  vertexOverrideEnabled = {};
  forceBranch = false;
}

uint32_t RSP::fromSegmented(uint32_t address) const
{
  // With extended RDRAM, an address with bit 31 set is already physical and bypasses the segment
  // table. Otherwise bits 24-27 pick a segment base that is added to the low 24 bits: 0x06001000
  // with segment 6 at 0x200000 gives 0x201000.
  if ((address & 0x80000000) != 0 && state->extendedRDRAM != 0)
  {
    return address;
  }
  return (address & 0xFFFFFF) + segments[(address >> 24) & 15];
}

uint32_t RSP::maskPhysicalAddress(uint32_t address) const
{
  if ((address & 0x80000000) != 0 && state->extendedRDRAM != 0)
  {
    return address & 0x7FFFFFFF;
  }
  // Cuts the address to 24 bits aligned to 8 bytes; the PD variant below aligns to 4 bytes only.
  return address & 0xFFFFF8;
}

uint32_t RSP::maskPhysicalAddressPD(uint32_t address) const
{
  if ((address & 0x80000000) != 0 && state->extendedRDRAM != 0)
  {
    return address & 0x7FFFFFFF;
  }
  return address & 0xFFFFFC;
}

const uint8_t* RSP::rdramRange(uint32_t address, uint32_t bytes) const
{
  // Null unless every byte lies in RDRAM, so the matrix commands below then do nothing.
  return state->holdsRDRAM(address, bytes) ? state->fromRDRAM(address) : nullptr;
}

void RSP::loadMatrix(uint32_t address, uint8_t flags)
{
  const uint8_t* data = rdramRange(fromSegmentedMasked(address), 64);
  if (data == nullptr)
  {
    return;
  }
  glm::mat4 m;
  convertN64Matrix(data, m);
  applyMatrix(m, address, flags);
}

bool RSP::readFloatMatrix(uint32_t address, glm::mat4& m) const
{
  const uint8_t* data = rdramRange(fromSegmentedMasked(address), 64);
  if (data == nullptr)
  {
    return false;
  }
  for (uint32_t i = 0; i < 16; i++)
  {
    // Each four consecutive floats fill one GLM column, as convertN64Matrix fills columns from
    // rows.
    std::memcpy(&m[i / 4][i % 4], data + i * 4, 4);
  }
  return true;
}

void RSP::loadMatrixFloat(uint32_t address, uint8_t flags)
{
  glm::mat4 m;
  if (readFloatMatrix(address, m))
  {
    applyMatrix(m, address, flags);
  }
}

uint32_t RSP::applyMatrix(const glm::mat4& m, uint32_t address, uint8_t flags)
{
  const uint32_t physical = fromSegmentedMasked(address);
  // On the projection stack only the top entry changes; projection loads never push.
  if ((flags & projectionMask) != 0)
  {
    const int32_t t = projectionStackSize - 1;
    if ((flags & loadMask) != 0)
    {
      projectionStack[t] = m;
      // A perspective matrix is split into view and projection parts. Any other loaded matrix
      // counts as all projection, with an identity view.
      if (isPerspectiveW(m))
      {
        splitViewProjection(m, projViewStack[t], projPartStack[t]);
      }
      else
      {
        projPartStack[t] = m;
        projViewStack[t] = glm::mat4(1.0f);
      }
    }
    else
    {
      projectionStack[t] = multiply(m, projectionStack[t]);
      // A multiplied affine, non-identity matrix joins the view part and any other joins the
      // projection part, while projectionStack keeps the full product.
      if (isAffineMatrix(m) && !isIdentityMatrix(m))
      {
        projViewStack[t] = multiply(m, projViewStack[t]);
      }
      else
      {
        projPartStack[t] = multiply(m, projPartStack[t]);
      }
    }
    projectionSegmentedStack[t] = address;
    projectionPhysicalStack[t] = physical;
    projectionChanged = true;
    inverseProjectionValid = false;
  }
  else
  {
    // On a full stack the push is skipped, and the top entry is then overwritten.
    if ((flags & pushMask) != 0 && modelViewStackSize < ModelViewDepth)
    {
      modelViewStack[modelViewStackSize] = modelViewStack[modelViewStackSize - 1];
      modelViewSegmentedStack[modelViewStackSize] = modelViewSegmentedStack[modelViewStackSize - 1];
      modelViewPhysicalStack[modelViewStackSize] = modelViewPhysicalStack[modelViewStackSize - 1];
      modelViewStackSize++;
    }
    const int32_t t = modelViewStackSize - 1;
    modelViewStack[t] = (flags & loadMask) != 0 ? m : multiply(m, modelViewStack[t]);
    modelViewSegmentedStack[t] = address;
    modelViewPhysicalStack[t] = physical;
  }
  // Raised for either stack, so the combined matrix is marked for a rebuild.
  modelViewProjChanged = true;
  return physical;
}

void RSP::popMatrix(uint32_t count)
{
  // Pops stop at one entry; popping a single-entry stack changes nothing and raises no flag.
  for (uint32_t i = 0; i < count && modelViewStackSize > 1; i++)
  {
    modelViewStackSize--;
    modelViewProjChanged = true;
  }
}

void RSP::forceMatrix(uint32_t address)
{
  const uint8_t* data = rdramRange(fromSegmentedMasked(address), 64);
  if (data == nullptr)
  {
    return;
  }
  convertN64Matrix(data, modelViewProjMatrix);
  modelViewProjChanged = false;
  modelViewProjForced = true;
}

void RSP::insertMatrix(uint16_t offset, uint32_t value)
{
  // offset is taken as 16-bit and relative to the MVP matrix, with anything outside these ranges
  // ignored. d 0x80-0xBF is the MVP (offset 0 to 0x3F), 0x40-0x7F is the projection top (offset
  // -0x40 to -1), and 0-0x3F is the model-view top (offset -0x80 to -0x41).
  uint32_t d = (uint32_t(offset) + 0x80) & 0xFFFF;
  if (d > 0xBF)
  {
    return;
  }
  glm::mat4* target = nullptr;
  if (d >= 0x80)
  {
    target = &modelViewProjMatrix;
    modelViewProjForced = true;
    d -= 0x80;
  }
  else if (d >= 0x40)
  {
    target = &projectionStack[projectionStackSize - 1];
    projectionChanged = true;
    inverseProjectionValid = false;
    d -= 0x40;
  }
  else
  {
    target = &modelViewStack[modelViewStackSize - 1];
  }
  // The matrix is 32 big-endian halfwords: the integer halves of elements 0-15, then their fractions. The word's
  // bytes land at d to d + 3 as the RSP stores them, also at an offset that is not a multiple of 4; bytes past the
  // matrix are dropped.
  const uint32_t end = std::min(d + 4, 0x40u);
  // Example: d 1 with value 0xAABBCCDD puts 0xAA in the low byte of halfword 0, 0xBBCC in halfword
  // 1 and 0xDD in the high byte of halfword 2; other bytes keep their current bits. With d 0x3E
  // only 0xAABB reaches halfword 31.
  for (uint32_t half = d >> 1; half * 2 < end; half++)
  {
    const uint32_t element = half & 15;
    const uint32_t row = element >> 2;
    const uint32_t col = element & 3;
    const bool fraction = half >= 16;
    const uint32_t fixed = fixedBits((*target)[row][col]);
    uint32_t bits = fraction ? fixed & 0xFFFF : fixed >> 16;
    for (uint32_t byte = std::max(half * 2, d); byte < std::min(half * 2 + 2, end); byte++)
    {
      // Even bytes are a halfword's high byte, in big-endian order.
      const uint32_t shift = (byte & 1) != 0 ? 0 : 8;
      const uint32_t source = (value >> (8 * (3 - (byte - d)))) & 0xFF;
      bits = (bits & ~(0xFFu << shift)) | (source << shift);
    }
    if (fraction)
    {
      setN64MatrixFraction(*target, row, col, bits);
    }
    else
    {
      setN64MatrixInteger(*target, row, col, bits);
    }
  }
}

void RSP::computeModelViewProj()
{
  // Clears forced, so a matrix set by forceMatrix or insertMatrix is replaced by this product.
  modelViewProjMatrix = multiply(modelViewStack[modelViewStackSize - 1], projectionStack[projectionStackSize - 1]);
  modelViewProjChanged = false;
  modelViewProjForced = false;
}

void RSP::pushProjectionMatrix()
{
  // A push on a full stack is ignored. The copy includes the cached inverse and the address
  // records.
  if (projectionStackSize >= StackDepth)
  {
    return;
  }
  const int32_t t = projectionStackSize - 1;
  projViewStack[t + 1] = projViewStack[t];
  projPartStack[t + 1] = projPartStack[t];
  projectionStack[t + 1] = projectionStack[t];
  inverseProjectionStack[t + 1] = inverseProjectionStack[t];
  projectionSegmentedStack[t + 1] = projectionSegmentedStack[t];
  projectionPhysicalStack[t + 1] = projectionPhysicalStack[t];
  projectionStackSize++;
}

void RSP::popProjectionMatrix()
{
  if (projectionStackSize > 1)
  {
    projectionStackSize--;
    modelViewProjChanged = true;
    projectionChanged = true;
    inverseProjectionValid = false;
  }
}

void RSP::loadWorldBasisMatrix(uint32_t address, bool basisA)
{
  glm::mat4 m;
  if (!readFloatMatrix(address, m))
  {
    return;
  }
  // The row layout is the transpose of GLM's columns, and inversion commutes with transposition.
  (basisA ? worldBasisA : worldBasisB) = m;
  (basisA ? inverseWorldBasisA : inverseWorldBasisB) = glm::inverse(m);
  // The combined basis and its inverse are recomputed from both halves on each successful load.
  worldBasis = multiply(worldBasisA, worldBasisB);
  inverseWorldBasis = glm::inverse(worldBasis);
  projectionChanged = modelViewProjChanged = lightsChanged = lookAtChanged = true;
}

void RSP::setMatrixGroup(uint32_t id, bool push, bool projection, const MatrixGroup& settings, bool editA, bool editB)
{
  auto& stack = projection ? projectionGroupStack : modelViewGroupStack;
  int32_t& size = projection ? projectionGroupStackSize : modelViewGroupStackSize;
  // Unless both edit flags are set, the settings go on top of the group stack with id stamped in,
  // pushed first when asked and room remains.
  if (!(editA && editB))
  {
    if (push && size < GroupDepth)
    {
      size++;
    }
    stack[size - 1] = settings;
    stack[size - 1].id = id;
    (projection ? projectionGroupChanged : modelViewGroupChanged) = true;
    return;
  }

  Workload& workload = *state->submitter.workload();
  DrawData& data = workload.drawData;
  // With both flags set, recorded groups are patched instead and the stack is untouched. Every
  // transform index this workload recorded under id's physical address is looked up, and only
  // groups with edit 1 take the new settings, keeping their own id.
  const uint32_t physical = fromSegmentedMasked(id);
  const auto range = workload.transformIdMap.equal_range(physical);
  for (auto it = range.first; it != range.second; ++it)
  {
    const uint32_t i = it->second;
    uint32_t record = 0;
    if (projection && i < data.viewProjGroupIndices.size())
    {
      record = data.viewProjGroupIndices[i];
    }
    else if (i < data.worldGroupIndices.size())
    {
      record = data.worldGroupIndices[i];
    }
    else
    {
      continue;
    }
    if (record < data.matrixGroups.size() && data.matrixGroups[record].edit == 1)
    {
      const uint32_t keep = data.matrixGroups[record].id;
      data.matrixGroups[record] = settings;
      data.matrixGroups[record].id = keep;
    }
  }
}

void RSP::popMatrixGroup(uint8_t count, bool projection)
{
  int32_t& size = projection ? projectionGroupStackSize : modelViewGroupStackSize;
  // Never pops below one entry, and raises the changed flag only for real pops.
  for (uint32_t i = 0; i < count && size > 1; i++)
  {
    size--;
    (projection ? projectionGroupChanged : modelViewGroupChanged) = true;
  }
}
} // namespace Kiln
