#pragma once

#include "easel/RenderDescriptorSet.h"

#include <cstdint>
#include <optional>
#include <vector>

// How descriptor sets and pipeline layouts map onto descriptor heaps and root signatures: the API-free part
// of the Direct3D 12 binding model. Numbers are the Direct3D 12 values.
namespace easel
{

// D3D12_DESCRIPTOR_RANGE_TYPE.
enum class RootRangeType : uint32_t
{
  SRV = 0,
  UAV = 1,
  CBV = 2,
  SAMPLER = 3,
};

// D3D12_ROOT_PARAMETER_TYPE.
enum class RootParameterType : uint32_t
{
  DESCRIPTOR_TABLE = 0,
  CONSTANTS_32BIT = 1,
  CBV = 2,
  SRV = 3,
  UAV = 4,
};

// D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND's sibling: the descriptor count of an unbounded range.
constexpr uint32_t RootRangeUnbounded = 0xFFFFFFFF;

// Which heap a descriptor of a set lives in.
enum class DescriptorHeapKind : uint8_t
{
  NONE = 0, // immutable samplers: part of the root signature, never written
  VIEW = 1,
  SAMPLER = 2,
};

// The flat descriptor indices of one set and where each lands inside the set's ranges of the two heaps.
class DescriptorSetSlots
{
public:
  struct Slot
  {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    DescriptorHeapKind heap = DescriptorHeapKind::NONE;
    uint32_t position = 0; // inside the set's range of that heap
  };

  void build(const RenderDescriptorSetDesc& desc);

  // The slot of flat index i; indices past the last entry continue a boundless last range. None when the index
  // falls outside the set's range of its heap (or that range was never obtained, see dropHeap).
  std::optional<Slot> slot(uint32_t index) const;

  // The set could not get its range of a heap: nothing may be written there.
  void dropHeap(DescriptorHeapKind heap);

  uint32_t viewCount() const { return m_viewCount; }
  uint32_t samplerCount() const { return m_samplerCount; }
  uint32_t entryCount() const { return uint32_t(m_entries.size()); }

private:
  struct Entry
  {
    RenderDescriptorRangeType type;
    DescriptorHeapKind heap;
    uint32_t position;
  };

  std::vector<Entry> m_entries;
  uint32_t m_viewCount = 0;
  uint32_t m_samplerCount = 0;
};

struct RootDescriptorRange
{
  RootRangeType type = RootRangeType::SRV;
  uint32_t count = 0; // RootRangeUnbounded for a boundless last range
  uint32_t baseRegister = 0;
  uint32_t registerSpace = 0;
  uint32_t offsetInTable = 0;
};

struct RootParameter
{
  RootParameterType type = RootParameterType::DESCRIPTOR_TABLE;
  // Constants and root descriptors.
  uint32_t shaderRegister = 0;
  uint32_t registerSpace = 0;
  uint32_t valueCount = 0;
  // Tables: ranges [firstRange, firstRange + rangeCount) of the view or sampler range list.
  bool samplerTable = false;
  uint32_t firstRange = 0;
  uint32_t rangeCount = 0;
};

struct RootStaticSampler
{
  const RenderSampler* sampler = nullptr;
  uint32_t shaderRegister = 0;
  uint32_t registerSpace = 0;
};

struct RootDescriptorBinding
{
  uint32_t rootIndex = 0;
  RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// Root-signature numbering: push-constant ranges first (range k is parameter k), then per set its view table and
// its sampler table (each only when the set has such ranges), then the root descriptors.
class RootParameterLayout
{
public:
  // Clears and refills every list, keeping their storage.
  void build(const RenderPipelineLayoutDesc& desc);

  std::vector<RootParameter> parameters;
  std::vector<RootDescriptorRange> viewRanges;
  std::vector<RootDescriptorRange> samplerRanges;
  std::vector<RootStaticSampler> staticSamplers;
  std::vector<uint32_t> setViewTableIndex;
  std::vector<uint32_t> setSamplerTableIndex;
  std::vector<RootDescriptorBinding> rootDescriptors;
  uint32_t flags = 0; // D3D12_ROOT_SIGNATURE_FLAGS
};

// Root-signature flags: local (0x80), input-assembler input layout (0x1).
uint32_t RootSignatureFlags(bool isLocal, bool allowInputLayout);

RootRangeType RootRangeTypeOf(RenderDescriptorRangeType type);

} // namespace easel
