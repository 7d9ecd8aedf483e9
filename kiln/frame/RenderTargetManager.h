#pragma once

#include "kiln/frame/RenderTarget.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kiln
{
// Finds the render target of one framebuffer: address, native width, pixel size and use (1 colour, 2 depth).
struct RenderTargetKey
{
  uint32_t address = 0;
  uint32_t width = 0;
  uint32_t siz = 0;
  uint32_t usage = 0;

  bool isNull() const { return width == 0 || usage == 0; }
  uint64_t hash() const;
  bool operator==(const RenderTargetKey&) const = default;
};

// Owns the render targets by key hash, creates them on demand and redirects keys through overrides.
class RenderTargetManager
{
public:
  RenderTargetManager();

  void setMultisampling(const easel::RenderMultisampling& value) { multisampling = value; }
  void setUsesHDR(bool value) { usesHDR = value; }
  // Never null; a new target is empty until resized.
  RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides = false);
  // Looks up without creating: the override (unless ignored) or the owned target, else null.
  RenderTarget* find(const RenderTargetKey& key, bool ignoreOverrides = false) const;
  void setOverride(const RenderTargetKey& key, RenderTarget* target);
  void removeOverride(const RenderTargetKey& key);
  void destroyAll();

  std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
  // Few at a time, by key hash; a vector keeps its storage when they are removed.
  std::vector<std::pair<uint64_t, RenderTarget*>> overrides;
  easel::RenderMultisampling multisampling;
  bool usesHDR = false;
};

// The easel framebuffers built from a colour and a depth target, by description hash.
class RenderFramebufferCache
{
public:
  struct Description
  {
    RenderTargetKey colorKey;
    RenderTargetKey depthKey;
    uint32_t discriminator = 0;
  };
  static_assert(sizeof(Description) == 36);

  struct Entry
  {
    Description description;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::unique_ptr<easel::RenderFramebuffer> framebuffer;
    std::unique_ptr<easel::RenderFramebuffer> readOnlyDepthFramebuffer;
    // The colour target's layout while these framebuffers are bound: GENERAL when the draws read it.
    easel::RenderTextureLayout colorLayout = easel::RenderTextureLayout::COLOR_WRITE;
    uint64_t colorTargetRevision = 0;
    uint64_t depthTargetRevision = 0;
  };

  explicit RenderFramebufferCache(easel::RenderDevice* device);

  static uint64_t hashDescription(const Description& description);
  Entry& get(const Description& description, RenderTarget* colorTarget, RenderTarget* depthTarget);
  void removeTarget(const RenderTarget* target);
  void clear() { entries.clear(); }

  easel::RenderDevice* device = nullptr;
  std::unordered_map<uint64_t, Entry> entries;
};
} // namespace Kiln
