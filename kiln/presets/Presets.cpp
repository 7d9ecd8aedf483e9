/*
 * Applies material presets and matches draw calls to draw-call presets. fromDrawCall turns a call
 * into a filter, and matchMaterial tests that filter against every enabled preset. It caches the
 * resulting material indices by the filter's hash and copies each material preset it names once
 * into a list that material reads by index. updateMaterialCopy refreshes a copy in place, and
 * clearCache drops copies, indices and cached matches together.
 */
#include "kiln/presets/Presets.h"

#include "kiln/presets/PresetFields.h"

#include <algorithm>
#include <variant>
#include <xxhash.h>

namespace Kiln
{
void applyMaterialProperties(const MaterialProperties& preset, MaterialProperties& block)
{
  for (const PresetField<MaterialProperties>& field : materialPropertyFields().fields)
  {
    // Fields with no enable bit (-1) are never applied, and the catch-all ignores bool, 64-bit and
    // string members.
    if (field.bit < 0 || ((preset.enabledAttributes >> field.bit) & 1) == 0)
    {
      continue;
    }
    std::visit(Overloaded{[&](float MaterialProperties::*m) { block.*m = preset.*m; },
                          [&](float(MaterialProperties::*m)[3]) { std::copy_n(preset.*m, 3, block.*m); },
                          [&](float(MaterialProperties::*m)[4]) { std::copy_n(preset.*m, 4, block.*m); },
                          [&](uint32_t MaterialProperties::*m) { block.*m = preset.*m; }, [](auto) {}},
               field.member);
  }
}

DrawCallFilter DrawCallFilter::fromDrawCall(const DrawCall& call, const Workload& workload)
{
  DrawCallFilter filter;
  filter.combineL = call.colorCombiner[1];
  filter.combineH = call.colorCombiner[0];
  filter.otherModeL = call.otherModeL;
  filter.otherModeH = call.otherModeH;
  filter.geometryMode = call.geometryMode;
  const std::vector<DrawCallTile>& tiles = workload.drawData.textureTiles;
  // At most eight tiles are read, starting at tileIndex. A tile copy, or an index past the tile
  // list, leaves its slot 0.
  for (uint32_t i = 0; i < std::min<uint32_t>(call.tileCount, 8); i++)
  {
    const size_t index = size_t(call.tileIndex) + i;
    if (index < tiles.size() && tiles[index].fromTileCopy == 0)
    {
      filter.tmemHashes[i] = tiles[index].textureReference;
    }
  }
  return filter;
}

uint64_t DrawCallFilter::hash() const
{
  // The raw 88 bytes are hashed, reserved included. Every member is zero-initialized, so equal
  // fields give equal hashes.
  return XXH3_64bits(this, sizeof(*this));
}

bool DrawCallFilter::hashesContainedIn(const DrawCallFilter& other) const
{
  for (uint64_t hash : tmemHashes)
  {
    if (hash == 0)
    {
      continue;
    }
    bool found = false;
    for (uint64_t candidate : other.tmemHashes)
    {
      // The scan stops at the other filter's first 0: with this {A} and other {B, 0, A}, A is not
      // found.
      if (candidate == 0 || candidate == hash)
      {
        found = candidate == hash;
        break;
      }
    }
    if (!found)
    {
      return false;
    }
  }
  return true;
}

bool PresetDrawCall::matches(const DrawCallFilter& call) const
{
  // Both directions must hold, so each side's non-zero hashes must appear among the other's.
  if (mask.tests(DrawCallMask::TextureTest) && !(filter.hashesContainedIn(call) && call.hashesContainedIn(filter)))
  {
    return false;
  }
  if (mask.tests(DrawCallMask::CombineTest) && filter.combineL != call.combineL && filter.combineH != call.combineH)
  {
    return false;
  }
  // Only bits set in the mask words are compared: with mask 0x30, call 0x10 and filter 0x20, the
  // words differ in 0x30 and the test fails.
  if (mask.tests(DrawCallMask::OtherModeTest) && (((call.otherModeL ^ filter.otherModeL) & mask.otherModeL) != 0 ||
                                                  ((call.otherModeH ^ filter.otherModeH) & mask.otherModeH) != 0))
  {
    return false;
  }
  return !mask.tests(DrawCallMask::GeometryModeTest) ||
         ((call.geometryMode ^ filter.geometryMode) & mask.geometryMode) == 0;
}

const std::vector<uint32_t>& DrawCallPresetLibrary::matchMaterial(const DrawCallFilter& filter,
                                                                  const MaterialPresetLibrary& materials)
{
  // A filter already seen returns its cached list, so changes to presets or materials reach it
  // only after clearCache.
  const auto [it, added] = m_materialsByFilter.try_emplace(filter.hash());
  if (!added)
  {
    return it->second;
  }
  for (const auto& [name, preset] : presets)
  {
    if (!preset.enabled || !preset.matches(filter))
    {
      continue;
    }
    const auto material = materials.presets.find(preset.materialPresetName);
    // A missing material skips the preset, and the filter's cached list stays without it until
    // clearCache.
    if (material == materials.presets.end())
    {
      continue;
    }
    // Each material name gets one copy, shared by every filter that names it; the index is its
    // place in m_materialCopies.
    const auto [copy, fresh] =
        m_materialIndexByName.try_emplace(preset.materialPresetName, uint32_t(m_materialCopies.size()));
    if (fresh)
    {
      m_materialCopies.push_back(material->second);
    }
    it->second.push_back(copy->second);
  }
  return it->second;
}

void DrawCallPresetLibrary::updateMaterialCopy(const std::string& name, const PresetMaterial& material)
{
  const auto found = m_materialIndexByName.find(name);
  if (found != m_materialIndexByName.end())
  {
    m_materialCopies[found->second] = material;
  }
}

void DrawCallPresetLibrary::clearCache()
{
  m_materialCopies.clear();
  m_materialIndexByName.clear();
  m_materialsByFilter.clear();
}
} // namespace Kiln
