/*
 * Loads vertices into RSP slots and turns them into draw-data records, and handles per-vertex
 * edits, projection recording and depth-based display-list branches. Each load command copies raw
 * bytes into slots, then processVertices records any changed world transform, projection, lights,
 * fog or look-at. It appends one entry per vertex to every parallel src* array, tagged with the
 * cur*Index values, applies position and velocity overrides, and computes CPU clip and screen
 * positions. addTriangle and the branch commands read those positions later. vertexIndices links
 * each slot to its draw-data vertex, and modifyVertex edits that vertex, or a copy of it once a
 * triangle has used it.
 */
#include "kiln/base/MatrixHelpers.h"
#include "kiln/hle/GBI.h"
#include "kiln/hle/RDRAMFields.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/State.h"

#include <cmath>
#include <cstring>
#include <glm/matrix.hpp>

namespace Kiln
{
namespace
{
// The slot copy keeps N64 byte order so that the N64 offsets above apply to it too.
void copyVertex(std::array<uint8_t, 16>& slot, const uint8_t* source)
{
  std::memcpy(slot.data(), source, 16);
}

// Colours come from bytes 0-2 and 4-6 scaled by 1/255, so 255 becomes 1.0. A nonzero byte 3 with
// point lighting gives a position from three s16 values at 8, 10 and 12 with attenuation bytes 3,
// 7 and 14. Otherwise bytes 8-10 are a signed direction.
RSPLight convertLight(const std::array<uint8_t, 16>& light, bool pointLighting, const glm::mat4& basis)
{
  RSPLight out{};
  const uint8_t* l = light.data();
  for (uint32_t i = 0; i < 3; i++)
  {
    out.col[i] = float(readU8(l, i)) / 255.0f;
    out.colc[i] = float(readU8(l, 4 + i)) / 255.0f;
  }
  const uint8_t kc = readU8(l, 3);
  if (pointLighting && kc != 0)
  {
    for (uint32_t i = 0; i < 3; i++)
    {
      out.posDir[i] = float(readS16(l, 8 + 2 * i));
    }
    out.kc = kc;
    out.kl = readU8(l, 7);
    out.kq = readU8(l, 14);
    return out;
  }
  const glm::vec3 d(float(int8_t(readU8(l, 8))), float(int8_t(readU8(l, 9))), float(int8_t(readU8(l, 10))));
  for (uint32_t i = 0; i < 3; i++)
  {
    // This is the basis's upper 3x3 times the direction, with translation ignored, the same as
    // turnByBasis.
    out.posDir[i] = d.x * basis[0][i] + d.y * basis[1][i] + d.z * basis[2][i];
  }
  return out;
}

glm::vec3 turnByBasis(const glm::vec3& v, const glm::mat4& basis)
{
  return {v.x * basis[0][0] + v.y * basis[1][0] + v.z * basis[2][0],
          v.x * basis[0][1] + v.y * basis[1][1] + v.z * basis[2][1],
          v.x * basis[0][2] + v.y * basis[1][2] + v.z * basis[2][2]};
}
} // namespace

void RSP::setVertex(uint32_t address, uint32_t count, uint32_t first)
{
  // Slots must fit in 0-255; for example first 250 with count 6 is accepted, but count 7 is
  // rejected.
  if (first > 255 || first + count > SlotCount)
  {
    return;
  }
  const uint32_t p = fromSegmentedMasked(address);
  // The whole range must lie in RDRAM, or nothing is loaded.
  const uint8_t* data = rdramRange(p, count * 16);
  if (data == nullptr)
  {
    return;
  }
  for (uint32_t i = 0; i < count; i++)
  {
    copyVertex(vertices[first + i], data + i * 16);
  }
  // The stride lets applyVertexOverride find this command's position within an override array.
  processVertices(p, first, first + count, 16, false);
}

void RSP::setVertexPD(uint32_t address, uint32_t count, uint32_t first)
{
  if (first > 255 || first + count > SlotCount)
  {
    return;
  }
  const uint32_t p = fromSegmentedMaskedPD(address);
  const uint8_t* data = rdramRange(p, count * 12);
  if (data == nullptr)
  {
    return;
  }
  for (uint32_t i = 0; i < count; i++)
  {
    const uint8_t* v = data + i * 12;
    uint8_t* slot = vertices[first + i].data();
    // x, y, z and s, t keep their N64 offsets; the colour comes from the colour buffer.
    for (uint32_t k : {0u, 2u, 4u, 8u, 10u})
    {
      // Halfwords sit at offset ^ 2 inside host-order words, and copying at the same offset keeps
      // that layout; for example N64 offset 0 is stored at 2.
      std::memcpy(slot + (k ^ 2), v + (k ^ 2), 2);
    }
    // Byte 7 is an offset into the colour buffer. The colour is read from the aligned word that
    // contains it and is 0 when that word is outside RDRAM.
    const uint32_t colorAddress = colorBufferPD + readU8(v, 7);
    uint32_t color = 0;
    if (state->holdsRDRAM(colorAddress & ~3u, 4))
    {
      std::memcpy(&color, state->fromRDRAM(colorAddress & ~3u), 4);
    }
    // The colour goes to bytes 12-15, where processVertices reads colour and normal.
    std::memcpy(slot + 12, &color, 4);
  }
  processVertices(p, first, first + count, 12, false);
}

void RSP::setVertexEX(uint32_t address, uint32_t count, uint32_t first)
{
  if (first > 255 || first + count > SlotCount)
  {
    return;
  }
  const uint32_t p = fromSegmentedMasked(address);
  const uint8_t* data = rdramRange(p, count * 24);
  if (data == nullptr)
  {
    return;
  }
  DrawData& d = state->submitter.workload()->drawData;
  for (uint32_t i = 0; i < count; i++)
  {
    const uint8_t* v = data + i * 24;
    for (uint32_t k = 0; k < 3; k++)
    {
      // Velocity is each of the first three s16 values minus the matching one at offset 16; for
      // example 10 and 4 give 6. These pushes grow srcVel and srcTcVel by count, so
      // processVertices skips resizing them.
      d.srcVel.push_back(float(readS16(v, 2 * k)) - float(readS16(v, 16 + 2 * k)));
    }
    d.srcTcVel.insert(d.srcTcVel.end(), {0.0f, 0.0f});
    // Only the first 16 of the 24 bytes go into the slot.
    copyVertex(vertices[first + i], v);
  }
  processVertices(p, first, first + count, 24, true);
}

void RSP::setVertexOverride(uint32_t slot, bool enabled, uint32_t arrayAddress, uint32_t baseAddress)
{
  // Only positions (0) and velocities (1) can be overridden.
  if (slot > 1)
  {
    return;
  }
  vertexOverrideEnabled[slot] = enabled;
  vertexOverrideAddress[slot] = arrayAddress;
  vertexOverrideBase[slot] = baseAddress;
}

void RSP::applyVertexOverride(uint32_t k, uint32_t address, uint32_t stride, size_t firstVertex, uint32_t count)
{
  const uint32_t base = fromSegmentedMasked(vertexOverrideBase[k]);
  if (address < base)
  {
    return;
  }
  // The vertex index in the array is (address - base) / stride, at three floats of four bytes
  // each; for example base 0x1000, address 0x1020 and stride 16 give vertex 2, which is 24 bytes
  // in.
  const uint64_t start = uint64_t((address - base) / stride) * 3;
  const uint64_t arrayAddress = uint64_t(fromSegmentedMasked(vertexOverrideAddress[k])) + start * 4;
  // An array position past 32 bits is skipped.
  if (arrayAddress > UINT32_MAX)
  {
    return;
  }
  const uint8_t* floats = rdramRange(uint32_t(arrayAddress), count * 12);
  if (floats == nullptr)
  {
    return;
  }
  std::vector<float>& target =
      k == 0 ? state->submitter.workload()->drawData.srcPos : state->submitter.workload()->drawData.srcVel;
  // This overwrites the values processVertices just wrote; the target already holds firstVertex +
  // count entries because processVertices resizes before it calls here.
  std::memcpy(target.data() + firstVertex * 3, floats, size_t(count) * 12);
}

void RSP::processVertices(uint32_t address, uint32_t first, uint32_t end, uint32_t stride, bool extended)
{
  Workload& workload = *state->submitter.workload();
  DrawData& d = workload.drawData;
  const uint32_t gm = geometryMode();
  const int32_t t = projectionStackSize - 1;

  if (modelViewGroupChanged)
  {
    // The matrix group is appended lazily, only when the next vertex load needs it.
    modelViewGroupIndex = uint32_t(d.matrixGroups.size());
    d.matrixGroups.push_back(modelViewGroupStack[modelViewGroupStackSize - 1]);
    modelViewGroupChanged = false;
  }

  bool recorded = false;
  glm::mat4 world;
  // On a change, the MVP is recomputed and the world transform is the model-view top times the
  // basis. On a forced matrix, the world transform is recovered as MVP times inverse projection
  // times basis, and that inverse is computed only once while it stays valid.
  if (modelViewProjChanged)
  {
    computeModelViewProj();
    world = multiply(modelViewStack[modelViewStackSize - 1], worldBasis);
    recorded = true;
  }
  else if (modelViewProjForced)
  {
    modelViewProjForced = false;
    if (!inverseProjectionValid)
    {
      inverseProjectionStack[t] = glm::inverse(projectionStack[t]);
      inverseProjectionValid = true;
    }
    world = multiply(multiply(modelViewProjMatrix, inverseProjectionStack[t]), worldBasis);
    recorded = true;
  }
  if (recorded)
  {
    // The world record and its group index, addresses and first vertex go into parallel arrays at
    // the same index.
    curWorldIndex = uint16_t(d.worldTransforms.size());
    d.worldTransforms.push_back(world);
    const uint32_t physical = modelViewPhysicalStack[modelViewStackSize - 1];
    workload.addTransformAddress(physical, uint32_t(d.worldGroupIndices.size()));
    d.worldGroupIndices.push_back(modelViewGroupIndex);
    d.worldSegmentedAddresses.push_back(modelViewSegmentedStack[modelViewStackSize - 1]);
    d.worldPhysicalAddresses.push_back(physical);
    d.worldVertexStarts.push_back(uint32_t(d.srcPos.size() / 3));
  }

  // Vertices need a projection before their first load, and again after any projection or viewport
  // change.
  if (curProjectionIndex < 0 || projectionChanged || viewportChanged)
  {
    state->recorder.flush();
    addCurrentProjection(getProjectionType());
  }

  if ((gm & GeometryLighting) != 0)
  {
    // Lights are recorded only while lighting is on and something changed; lightCount + 1 includes
    // the ambient entry.
    if (lightsChanged)
    {
      const bool point = (gm & GeometryPointLighting) != 0 && state->gbi != nullptr && state->gbi->pointLighting;
      lightsRecordIndex = uint32_t(d.rspLights.size());
      lightsRecordCount = lightCount + 1;
      for (uint32_t i = 0; i <= lightCount; i++)
      {
        d.rspLights.push_back(convertLight(lights[i], point, worldBasis));
      }
      state->recorder.markChanged(Change::Lights);
      lightsChanged = false;
    }
    curLightIndex = uint16_t(lightsRecordIndex);
    curLightCount = uint8_t(lightsRecordCount);
  }
  else
  {
    curLightIndex = 0;
    curLightCount = 0;
  }

  if ((gm & GeometryFog) != 0)
  {
    if (fogChanged)
    {
      fogRecordIndex = uint32_t(d.rspFogs.size());
      d.rspFogs.push_back(fog);
      fogChanged = false;
    }
    // Adding 1 keeps 0 free to mean no fog; the first record is referenced as 1.
    curFogIndex = uint16_t(fogRecordIndex + 1);
  }
  else
  {
    curFogIndex = 0;
  }

  // Texgen needs both the lighting and the texgen bits.
  const bool texGen = (gm & (GeometryLighting | GeometryTexGen)) == (GeometryLighting | GeometryTexGen);
  if (!texGen)
  {
    curLookAtIndex = 0;
  }
  else
  {
    if (lookAtChanged)
    {
      lookAtRecordIndex = uint32_t(d.rspLookAts.size());
      RSPLookAt record{};
      const glm::vec3 x = turnByBasis(lookAt[0], worldBasis);
      const glm::vec3 y = turnByBasis(lookAt[1], worldBasis);
      for (uint32_t i = 0; i < 3; i++)
      {
        record.x[i] = x[i];
        record.y[i] = y[i];
      }
      d.rspLookAts.push_back(record);
      lookAtChanged = false;
    }
    // For example, record 2 gives 11 with linear texgen and 9 without; 0 means off.
    curLookAtIndex = uint16_t((lookAtRecordIndex << 2) | ((gm & GeometryTexGenLinear) != 0 ? 3 : 1));
  }

  // The arrays grow once per command and are written in place: their capacity stays from earlier frames.
  const size_t firstVertex = d.srcPos.size() / 3;
  const uint32_t count = end - first;
  const size_t total = firstVertex + count;
  d.srcPos.resize(total * 3);
  d.srcColNorm.resize(total * 4);
  d.srcTc.resize(total * 2);
  d.srcViewProjIndices.resize(total);
  d.srcWorldIndices.resize(total);
  d.srcFogIndices.resize(total);
  d.srcLightIndices.resize(total);
  d.srcLightCounts.resize(total);
  d.srcLookAtIndices.resize(total);
  // Extended loads already grew these arrays in setVertexEX.
  if (!extended)
  {
    // New elements are zero.
    d.srcVel.resize(total * 3);
    d.srcTcVel.resize(total * 2);
  }
  float* pos = &d.srcPos[firstVertex * 3];
  uint8_t* colNorm = &d.srcColNorm[firstVertex * 4];
  for (uint32_t j = first; j < end; j++)
  {
    const size_t n = firstVertex + (j - first);
    d.srcViewProjIndices[n] = curViewProjIndex;
    d.srcWorldIndices[n] = curWorldIndex;
    d.srcFogIndices[n] = curFogIndex;
    d.srcLightIndices[n] = curLightIndex;
    d.srcLightCounts[n] = curLightCount;
    d.srcLookAtIndices[n] = curLookAtIndex;
    const uint8_t* v = vertices[j].data();
    // Position comes from the s16 values at 0, 2 and 4, and colour or normal from bytes 12-15.
    pos[0] = float(readS16(v, 0));
    pos[1] = float(readS16(v, 2));
    pos[2] = float(readS16(v, 4));
    pos += 3;
    for (uint32_t k = 0; k < 4; k++)
    {
      colNorm[k] = readU8(v, 12 + k);
    }
    colNorm += 4;
    // The slot now points at the fresh vertex, which no triangle has used yet.
    vertexIndices[j] = uint32_t(n);
    usedVertices.reset(j);
  }

  // Overrides run after the source positions are written, so they replace them.
  for (uint32_t k = 0; k < 2; k++)
  {
    if (vertexOverrideEnabled[k])
    {
      applyVertexOverride(k, address, stride, firstVertex, count);
    }
  }

  const RSPViewport& vp = viewport();
  const size_t firstClip = d.cpuClipPos.size();
  d.cpuClipPos.resize(firstClip + count);
  d.cpuScreenPos.resize(firstClip + count);
  for (uint32_t i = 0; i < count; i++)
  {
    const float* p = &d.srcPos[(firstVertex + i) * 3];
    // A row vector times the MVP gives the clip position; screen x and y are divided by w, scaled
    // and translated, with y negated. A w of zero or less gives values that addTriangle treats as
    // behind.
    const glm::vec4 clip = transformRow(glm::vec4(p[0], p[1], p[2], 1.0f), modelViewProjMatrix);
    d.cpuClipPos[firstClip + i] = {clip.x, clip.y, clip.z, clip.w};
    d.cpuScreenPos[firstClip + i] = {clip.x / clip.w * vp.scale[0] + vp.translate[0],
                                     -clip.y / clip.w * vp.scale[1] + vp.translate[1],
                                     clip.z / clip.w * vp.scale[2] + vp.translate[2], 0.0f};
  }

  // With texgen, the scales are stored as they are; otherwise s and t are multiplied by the scale
  // and divided by 2^21. For example s = 32 with scale 32768 gives 0.5, and the product always
  // fits in int32_t.
  float* tc = &d.srcTc[firstVertex * 2];
  for (uint32_t j = first; j < end; j++, tc += 2)
  {
    if (texGen)
    {
      tc[0] = float(textureScaleS);
      tc[1] = float(textureScaleT);
      continue;
    }
    const uint8_t* v = vertices[j].data();
    const int32_t scaledS = int32_t(readS16(v, 8)) * int32_t(textureScaleS);
    const int32_t scaledT = int32_t(readS16(v, 10)) * int32_t(textureScaleT);
    tc[0] = float(scaledS) / 2097152.0f;
    tc[1] = float(scaledT) / 2097152.0f;
  }
}

ProjectionType RSP::getProjectionType() const
{
  const glm::mat4& part = projPartStack[projectionStackSize - 1];
  // A projection part with [3][3] equal to zero and a [1][1] that is not near zero counts as
  // perspective; anything else is orthographic.
  return part[3][3] == 0.0f && std::abs(part[1][1]) > 1e-6f ? ProjectionType::Perspective
                                                            : ProjectionType::Orthographic;
}

void RSP::addCurrentProjection(ProjectionType type)
{
  Workload& workload = *state->submitter.workload();
  DrawData& d = workload.drawData;
  if (projectionGroupChanged)
  {
    projectionGroupIndex = uint32_t(d.matrixGroups.size());
    d.matrixGroups.push_back(projectionGroupStack[projectionGroupStackSize - 1]);
    projectionGroupChanged = false;
  }
  // New transforms are appended only on a change; otherwise curViewProjIndex is reused and only
  // registered with the pair again.
  if (projectionChanged || viewportChanged)
  {
    const int32_t t = projectionStackSize - 1;
    curViewProjIndex = uint16_t(d.viewTransforms.size());
    workload.addTransformAddress(projectionPhysicalStack[t], uint32_t(d.viewProjGroupIndices.size()));
    d.viewTransforms.push_back(multiply(inverseWorldBasisA, projViewStack[t]));
    d.projTransforms.push_back(multiply(inverseWorldBasisB, projPartStack[t]));
    d.viewProjTransforms.push_back(multiply(inverseWorldBasis, projectionStack[t]));
    d.viewProjGroupIndices.push_back(projectionGroupIndex);
    d.rspViewports.push_back(viewport());
    d.viewportOrigins.push_back(viewportOriginStack[viewportStackSize - 1]);
    d.clipRatios.push_back(clipRatios);
    projectionChanged = false;
    viewportChanged = false;
  }
  state->rdp->checkImageChanges();
  curProjectionIndex = int32_t(workload.currentFramebufferPair().addProjection(curViewProjIndex, type));
}

void RSP::modifyVertex(uint16_t slot, uint32_t where, uint32_t value)
{
  if (slot >= SlotCount)
  {
    return;
  }
  DrawData& d = state->submitter.workload()->drawData;
  size_t n = vertexIndices[slot];
  // A slot whose index points past the recorded vertices is ignored.
  if (n >= d.srcViewProjIndices.size())
  {
    return;
  }
  // A slot that a triangle already used gets a copy appended to every parallel array, so earlier
  // triangles keep the old values; n then points at the copy.
  if (usedVertices.test(slot))
  {
    auto duplicate = [n](auto& array, size_t width)
    {
      for (size_t k = 0; k < width; k++)
      {
        array.push_back(array[n * width + k]);
      }
    };
    duplicate(d.srcPos, 3);
    duplicate(d.srcVel, 3);
    duplicate(d.srcColNorm, 4);
    duplicate(d.srcTc, 2);
    duplicate(d.srcTcVel, 2);
    duplicate(d.srcViewProjIndices, 1);
    duplicate(d.srcWorldIndices, 1);
    duplicate(d.srcFogIndices, 1);
    duplicate(d.srcLightIndices, 1);
    duplicate(d.srcLightCounts, 1);
    duplicate(d.srcLookAtIndices, 1);
    duplicate(d.cpuClipPos, 1);
    duplicate(d.cpuScreenPos, 1);
    n = d.srcViewProjIndices.size() - 1;
    vertexIndices[slot] = uint32_t(n);
    usedVertices.reset(slot);
  }
  switch (where)
  {
  case 0x10:
    // The value holds four bytes stored high byte first; the vertex's fog and light references are
    // cleared.
    d.srcColNorm[n * 4 + 0] = uint8_t(value >> 24);
    d.srcColNorm[n * 4 + 1] = uint8_t(value >> 16);
    d.srcColNorm[n * 4 + 2] = uint8_t(value >> 8);
    d.srcColNorm[n * 4 + 3] = uint8_t(value);
    d.srcFogIndices[n] = 0;
    d.srcLightIndices[n] = 0;
    d.srcLightCounts[n] = 0;
    break;
  case 0x14:
    // Texture coordinates are divided by 32, so 64 becomes 2.0; the look-at reference is cleared.
    d.srcTc[n * 2 + 0] = float(int16_t(value >> 16)) / 32.0f;
    d.srcTc[n * 2 + 1] = float(int16_t(value & 0xFFFF)) / 32.0f;
    d.srcLookAtIndices[n] = 0;
    break;
  case 0x18:
    // Screen x and y are in quarter pixels, so 0x00280014 gives x 10 and y 5; modifyPos records
    // (2n, value) for x and y and (2n + 1, value) for z.
    d.modifyPos.insert(d.modifyPos.end(), {uint32_t(2 * n), value});
    d.cpuScreenPos[n][0] = float(int16_t(value >> 16)) * 0.25f;
    d.cpuScreenPos[n][1] = float(int16_t(value & 0xFFFF)) * 0.25f;
    break;
  case 0x1C:
    d.modifyPos.insert(d.modifyPos.end(), {uint32_t(2 * n + 1), value});
    // Screen z is the raw word divided by 65536.
    d.cpuScreenPos[n][2] = float(value) / 65536.0f;
    break;
  default:
    break;
  }
}

void RSP::vertexTestZ(uint8_t slot)
{
  vertexTestZMode = 1;
  // Draws a degenerate triangle at the slot with mode 1 and keeps its vertex index for
  // endVertexTestZ.
  vertexTestZIndex = vertexIndices[slot];
  state->recorder.markChanged(Change::VertexTest);
  addTriangle(slot, slot, slot, false);
  vertexTestZMode = 0;
  state->recorder.markChanged(Change::VertexTest);
}

void RSP::endVertexTestZ()
{
  vertexTestZMode = 2;
  state->recorder.markChanged(Change::VertexTest);
  const uint32_t index = vertexTestZIndex * 3;
  // Raw indices skip the slot lookup; an index past the recorded vertices makes addTriangle
  // return.
  addTriangle(index, index, index, true);
  vertexTestZMode = 0;
  state->recorder.markChanged(Change::VertexTest);
}

bool RSP::branchTaken() const
{
  // Branching is forced either by the command flag or by the enhancement config.
  return forceBranch || state->services.enhancementConfig->f3dex.forceBranch;
}

void RSP::takeBranch(uint32_t address, DisplayList** cursor)
{
  state->displayList.branchDisplayList(cursor, fromSegmentedMasked(address));
}

void RSP::branchZ(uint32_t address, uint32_t slot, uint32_t value, DisplayList** cursor)
{
  // Slots beyond the buffer never branch on depth.
  bool taken = branchTaken();
  const DrawData& d = state->submitter.workload()->drawData;
  if (!taken && slot < SlotCount && vertexIndices[slot] < d.cpuScreenPos.size())
  {
    // Branches when value / 65536 exceeds the screen z times 1.001; for example value 32768 gives
    // 0.5, which beats z 0.49 at 0.49049.
    taken = float(value) / 65536.0f > d.cpuScreenPos[vertexIndices[slot]][2] * 1.001f;
  }
  if (taken)
  {
    takeBranch(address, cursor);
  }
}

void RSP::branchW(uint32_t address, uint32_t slot, uint32_t value, DisplayList** cursor)
{
  bool taken = branchTaken();
  const DrawData& d = state->submitter.workload()->drawData;
  if (!taken && slot < SlotCount && vertexIndices[slot] < d.cpuClipPos.size())
  {
    // Branches when the value is greater than the vertex's clip w.
    taken = float(value) > d.cpuClipPos[vertexIndices[slot]][3];
  }
  if (taken)
  {
    takeBranch(address, cursor);
  }
}
} // namespace Kiln
