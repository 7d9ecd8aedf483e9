/*
 * Applies presets at draw time: applyMaterialProperties copies a material preset's enabled
 * properties into a call's material block, DrawCallFilter captures and hashes what a call draws
 * with, and PresetDrawCall::matches tests a filter against a preset's key and mask.
 * DrawCallPresetLibrary caches, per filter hash, the indices of its material copies whose
 * draw-call presets match.
 */
#include "kiln/hle/Presets.h"

#include <algorithm>
#include <cstring>
#include <xxhash.h>

namespace Kiln
{
namespace
{
// Bits of DrawCallMask::attribute choosing which tests matches runs; a clear bit skips that test.
constexpr uint64_t CombineTest = 1u << 7;
constexpr uint64_t TextureTest = 1u << 8;
constexpr uint64_t OtherModeTest = 1u << 9;
constexpr uint64_t GeometryModeTest = 1u << 11;

// Enabled-attribute bit, first word and word count of each property a preset can set.
struct Override
{
  uint32_t bit;
  uint32_t word;
  uint32_t count;
};
// Words count 32-bit words of MaterialProperties: bit 7 copies words 9 to 11, specularColor, and
// bit 16 copies words 22 to 25, diffuseColorMix. Words 1 and 26, reserved and enabledAttributes,
// are never copied, so the block keeps its own enabledAttributes.
constexpr Override s_overrides[] = {{17, 0, 1},  {0, 2, 1},   {1, 3, 1},   {2, 4, 1},   {3, 5, 1},   {4, 6, 1},
                                    {5, 7, 1},   {6, 8, 1},   {7, 9, 3},   {8, 12, 1},  {9, 13, 1},  {10, 14, 1},
                                    {11, 15, 1}, {18, 16, 1}, {13, 17, 1}, {14, 18, 3}, {15, 21, 1}, {16, 22, 4}};
} // namespace

void applyMaterialProperties(const MaterialProperties& preset, MaterialProperties& block)
{
  // Both structs go through word arrays so each table entry can address its field by index.
  uint32_t from[27];
  uint32_t to[27];
  static_assert(sizeof(from) == sizeof(MaterialProperties));
  std::memcpy(from, &preset, sizeof(from));
  std::memcpy(to, &block, sizeof(to));
  for (const Override& o : s_overrides)
  {
    if ((preset.enabledAttributes >> o.bit) & 1)
    {
      std::copy(from + o.word, from + o.word + o.count, to + o.word);
    }
  }
  std::memcpy(&block, to, sizeof(to));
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
  // Only the first eight tiles count; an index past the end of the tile list, or a tile copy,
  // leaves that slot 0.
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
  // Hashes all 88 bytes, reserved included, so filters equal field by field hash equal only while
  // reserved stays 0.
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
      // The scan stops at the first 0 in other: with this {A} and other {B, 0, A}, A is not found.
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
  const uint64_t tests = mask.attribute;
  // Containment both ways means the two filters hold the same set of non-zero hashes, in any
  // order.
  if ((tests & TextureTest) != 0 && !(filter.hashesContainedIn(call) && call.hashesContainedIn(filter)))
  {
    return false;
  }
  if ((tests & CombineTest) != 0 && filter.combineL != call.combineL && filter.combineH != call.combineH)
  {
    return false;
  }
  // Only bits set in the mask are compared: with mask 0x30, preset 0x10 and call 0x13, the XOR
  // 0x03 masked gives 0, a match.
  if ((tests & OtherModeTest) != 0 && (((call.otherModeL ^ filter.otherModeL) & mask.otherModeL) != 0 ||
                                       ((call.otherModeH ^ filter.otherModeH) & mask.otherModeH) != 0))
  {
    return false;
  }
  return (tests & GeometryModeTest) == 0 || ((call.geometryMode ^ filter.geometryMode) & mask.geometryMode) == 0;
}

const std::vector<uint32_t>& DrawCallPresetLibrary::matchMaterial(const DrawCallFilter& filter,
                                                                  const MaterialPresetLibrary& materials)
{
  // Keyed by hash alone; once a filter's list is built it is returned again until clearCache, even
  // if presets or materials change.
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
    if (material == materials.presets.end())
    {
      continue;
    }
    // Each material is copied once, at the first match that names it, and later matches reuse its
    // index.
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
