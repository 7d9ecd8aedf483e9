/*
 * Declares the descriptor-set layouts of the shader library's programs as constant tables. Each
 * set class lists one LibraryDescriptor row per Field enumerator. The shared base template checks
 * the table at compile time, and its constructor opens the builder, adds each row as a
 * one-descriptor range, closes the builder and creates the set. Sets with a sampler row receive
 * their immutable sampler through the base constructor: either their source file chooses it, or,
 * for the video-interface set, the caller does. Any change to a table needs the same change to its
 * enum.
 */
#pragma once

#include "kiln/base/DescriptorSetBuilder.h"

#include <cstdint>
#include <iterator>
#include <span>

// Descriptor sets of the shader library's programs. Each set is one table of its descriptors: the layout is built
// from it, and a writer names a descriptor by its field, which is its descriptor index (every range holds one
// descriptor, in table order). Built without a device a set only describes its layout.
namespace Kiln
{

class ShaderLibrary;

// One row of a set's table. A sampler row takes the immutable sampler the set is made with.
struct LibraryDescriptor
{
  // The index a writer uses; it must equal the row's position in Fields, which rowsInFieldOrder
  // checks.
  uint32_t field;
  // A SAMPLER row becomes an immutable sampler; every other type becomes a plain range.
  easel::RenderDescriptorRangeType type;
  // The shader binding, which is independent of the field: the bicubic set's sampler is field 2 at
  // binding 3.
  uint32_t binding;
};

// Adds the rows as ranges of one descriptor each, in order.
void addLibraryDescriptors(DescriptorSetBuilder& set, std::span<const LibraryDescriptor> rows,
                           const easel::RenderSampler* sampler);

// Compile-time check that row i holds field i. For example, rows with fields {0, 1, 2} pass, while
// {0, 2, 1} fail at position 1.
constexpr bool rowsInFieldOrder(std::span<const LibraryDescriptor> rows)
{
  for (size_t i = 0; i < rows.size(); i++)
  {
    if (rows[i].field != i)
    {
      return false;
    }
  }
  return true;
}

// Base of every library set: its layout from Set::Fields, then the set itself when given a device.
template <typename Set> class LibraryDescriptorSet : public DescriptorSetBuilder
{
protected:
  using Range = easel::RenderDescriptorRangeType;

  // The set is begun, filled, ended and only then created. create receives the device exactly as
  // given, possibly null.
  explicit LibraryDescriptorSet(easel::RenderDevice* device, const easel::RenderSampler* sampler = nullptr)
  {
    // Stops the build if a row is added or removed without its enumerator, or if the rows are out
    // of field order.
    static_assert(std::size(Set::Fields) == Set::Count && rowsInFieldOrder(Set::Fields),
                  "one row per field, in field order");
    begin();
    addLibraryDescriptors(*this, Set::Fields, sampler);
    end();
    create(device);
  }
};

// Bicubic resampling with the library's nearest clamp sampler.
class BicubicDescriptorSet final : public LibraryDescriptorSet<BicubicDescriptorSet>
{
public:
  // Field values index descriptors when the set is written, so gInput is index 0 even though its
  // binding is 1.
  enum Field : uint32_t
  {
    gInput,
    gOutput,
    gSampler,
    // Count closes the enum, so it equals the number of rows the static_assert expects.
    Count
  };
  // The sampler row takes the nearest clamp sampler that the constructor passes on.
  static constexpr LibraryDescriptor Fields[] = {
      {gInput, Range::TEXTURE, 1}, {gOutput, Range::READ_WRITE_TEXTURE, 2}, {gSampler, Range::SAMPLER, 3}};

  // Defined in the source file, where ShaderLibrary is a complete type, because it reads that
  // library's samplers.
  BicubicDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device);
};

// Box filter downscale.
class BoxFilterDescriptorSet final : public LibraryDescriptorSet<BoxFilterDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gInput,
    gOutput,
    Count
  };
  // There is no sampler row here, so the base's null default sampler goes unused.
  static constexpr LibraryDescriptor Fields[] = {{gInput, Range::TEXTURE, 1}, {gOutput, Range::READ_WRITE_TEXTURE, 2}};

  explicit BoxFilterDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Change counter.
class FramebufferChangeDescriptorSet final : public LibraryDescriptorSet<FramebufferChangeDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gOutputCount,
    Count
  };
  // A single writable structured buffer at binding 0, whereas most sets start their bindings at 1.
  static constexpr LibraryDescriptor Fields[] = {{gOutputCount, Range::READ_WRITE_STRUCTURED_BUFFER, 0}};

  explicit FramebufferChangeDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// New and current RDRAM words and the change counter.
class FramebufferChangeCopyDescriptorSet final : public LibraryDescriptorSet<FramebufferChangeCopyDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gNewInput,
    gCurInput,
    gOutputCount,
    Count
  };
  // Two read-only formatted buffers come before the writable counter, at bindings 1 to 3.
  static constexpr LibraryDescriptor Fields[] = {{gNewInput, Range::FORMATTED_BUFFER, 1},
                                                 {gCurInput, Range::FORMATTED_BUFFER, 2},
                                                 {gOutputCount, Range::READ_WRITE_STRUCTURED_BUFFER, 3}};

  explicit FramebufferChangeCopyDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Decoded changes: colour, depth and changed flags.
class ScratchTextureDescriptorSet final : public LibraryDescriptorSet<ScratchTextureDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gOutputChangeColor,
    gOutputChangeDepth,
    gOutputChangeBoolean,
    Count
  };
  // Three writable textures at bindings 0 to 2, so each field equals its binding.
  static constexpr LibraryDescriptor Fields[] = {{gOutputChangeColor, Range::READ_WRITE_TEXTURE, 0},
                                                 {gOutputChangeDepth, Range::READ_WRITE_TEXTURE, 1},
                                                 {gOutputChangeBoolean, Range::READ_WRITE_TEXTURE, 2}};

  explicit ScratchTextureDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Composition of the ray-tracing buffers with the library's linear clamp sampler. Binding 1 is reserved.
class ComposeDescriptorSet final : public LibraryDescriptorSet<ComposeDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gSampler,
    reserved,
    gDiffuse,
    gDirectLight,
    gIndirectLight,
    gReflection,
    gRefraction,
    gTransparent,
    Count
  };
  // The reserved row still takes a texture range at binding 1. Dropping it would move gDiffuse to
  // index 1 and shift every later field, so the enum and the table must change together.
  static constexpr LibraryDescriptor Fields[] = {
      {gSampler, Range::SAMPLER, 0},     {reserved, Range::TEXTURE, 1},       {gDiffuse, Range::TEXTURE, 2},
      {gDirectLight, Range::TEXTURE, 3}, {gIndirectLight, Range::TEXTURE, 4}, {gReflection, Range::TEXTURE, 5},
      {gRefraction, Range::TEXTURE, 6},  {gTransparent, Range::TEXTURE, 7}};

  ComposeDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device);
};

// Framebuffer reinterpretation.
class FbReinterpretDescriptorSet final : public LibraryDescriptorSet<FbReinterpretDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gInputColor,
    gInputTLUT,
    gOutput,
    Count
  };
  // Fields 0 to 2 sit at bindings 1 to 3.
  static constexpr LibraryDescriptor Fields[] = {
      {gInputColor, Range::TEXTURE, 1}, {gInputTLUT, Range::TEXTURE, 2}, {gOutput, Range::READ_WRITE_TEXTURE, 3}};

  explicit FbReinterpretDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Framebuffer words written back for RDRAM.
class FramebufferChangeWriteDescriptorSet final : public LibraryDescriptorSet<FramebufferChangeWriteDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gOutput,
    Count
  };
  // The single output is field 0 but binding 1.
  static constexpr LibraryDescriptor Fields[] = {{gOutput, Range::READ_WRITE_FORMATTED_BUFFER, 1}};

  explicit FramebufferChangeWriteDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// The render target read back into RDRAM.
class FramebufferChangeReadDescriptorSet final : public LibraryDescriptorSet<FramebufferChangeReadDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gInput,
    Count
  };
  // Binding 0 here, and writers name it as field 0.
  static constexpr LibraryDescriptor Fields[] = {{gInput, Range::TEXTURE, 0}};

  explicit FramebufferChangeReadDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Texel filter with the library's nearest clamp sampler.
class TextureFilterDescriptorSet final : public LibraryDescriptorSet<TextureFilterDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gInput,
    gOutput,
    gSampler,
    Count
  };
  // Same shape as the bicubic table; the constructor supplies the same nearest clamp sampler.
  static constexpr LibraryDescriptor Fields[] = {
      {gInput, Range::TEXTURE, 1}, {gOutput, Range::READ_WRITE_TEXTURE, 2}, {gSampler, Range::SAMPLER, 3}};

  TextureFilterDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device);
};

// Luminance histogram in, adapted average luminance out.
class HistogramAverageDescriptorSet final : public LibraryDescriptorSet<HistogramAverageDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    LuminanceHistogram,
    LuminanceOutput,
    Count
  };
  // The histogram is read as a byte-address buffer at binding 1, and the result is written to a
  // texture at binding 2.
  static constexpr LibraryDescriptor Fields[] = {{LuminanceHistogram, Range::BYTE_ADDRESS_BUFFER, 1},
                                                 {LuminanceOutput, Range::READ_WRITE_TEXTURE, 2}};

  explicit HistogramAverageDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

class HistogramClearDescriptorSet final : public LibraryDescriptorSet<HistogramClearDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    LuminanceHistogram,
    Count
  };
  // Here the histogram is a writable byte-address buffer at binding 0, whereas the averaging set
  // only reads it at binding 1.
  static constexpr LibraryDescriptor Fields[] = {{LuminanceHistogram, Range::READ_WRITE_BYTE_ADDRESS_BUFFER, 0}};

  explicit HistogramClearDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

class HistogramSetDescriptorSet final : public LibraryDescriptorSet<HistogramSetDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    LuminanceOutput,
    Count
  };
  // Only the output texture, at binding 1; nothing is bound at 0.
  static constexpr LibraryDescriptor Fields[] = {{LuminanceOutput, Range::READ_WRITE_TEXTURE, 1}};

  explicit HistogramSetDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// An HDR image counted into the luminance histogram.
class LuminanceHistogramDescriptorSet final : public LibraryDescriptorSet<LuminanceHistogramDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    HDRTexture,
    LuminanceHistogram,
    Count
  };
  // The texture is read at binding 1, and the histogram is writable at binding 2.
  static constexpr LibraryDescriptor Fields[] = {{HDRTexture, Range::TEXTURE, 1},
                                                 {LuminanceHistogram, Range::READ_WRITE_BYTE_ADDRESS_BUFFER, 2}};

  explicit LuminanceHistogramDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Screen-coordinate edits.
class RSPModifyDescriptorSet final : public LibraryDescriptorSet<RSPModifyDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    srcModifyPos,
    screenPos,
    Count
  };
  // Read-only formatted input at binding 1 and a writable structured output at binding 2.
  static constexpr LibraryDescriptor Fields[] = {{srcModifyPos, Range::FORMATTED_BUFFER, 1},
                                                 {screenPos, Range::READ_WRITE_STRUCTURED_BUFFER, 2}};

  explicit RSPModifyDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Vertex processing inputs and outputs.
class RSPProcessDescriptorSet final : public LibraryDescriptorSet<RSPProcessDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    srcPos,
    srcVel,
    srcTc,
    srcTcVel,
    srcCol,
    srcNorm,
    srcViewProjIndices,
    srcWorldIndices,
    srcFogIndices,
    srcLightIndices,
    srcLightCounts,
    srcLookAtIndices,
    rspViewportVector,
    rspFogVector,
    rspLightVector,
    rspLookAtVector,
    viewProjTransforms,
    worldTransforms,
    dstPos,
    dstTc,
    dstCol,
    Count
  };
  // Each binding is its field plus one; for example, dstCol is field 20 at binding 21. The
  // formatted inputs come first, then the read-only structured buffers, and the three outputs are
  // writable structured buffers.
  static constexpr LibraryDescriptor Fields[] = {{srcPos, Range::FORMATTED_BUFFER, 1},
                                                 {srcVel, Range::FORMATTED_BUFFER, 2},
                                                 {srcTc, Range::FORMATTED_BUFFER, 3},
                                                 {srcTcVel, Range::FORMATTED_BUFFER, 4},
                                                 {srcCol, Range::FORMATTED_BUFFER, 5},
                                                 {srcNorm, Range::FORMATTED_BUFFER, 6},
                                                 {srcViewProjIndices, Range::FORMATTED_BUFFER, 7},
                                                 {srcWorldIndices, Range::FORMATTED_BUFFER, 8},
                                                 {srcFogIndices, Range::FORMATTED_BUFFER, 9},
                                                 {srcLightIndices, Range::FORMATTED_BUFFER, 10},
                                                 {srcLightCounts, Range::FORMATTED_BUFFER, 11},
                                                 {srcLookAtIndices, Range::FORMATTED_BUFFER, 12},
                                                 {rspViewportVector, Range::STRUCTURED_BUFFER, 13},
                                                 {rspFogVector, Range::STRUCTURED_BUFFER, 14},
                                                 {rspLightVector, Range::STRUCTURED_BUFFER, 15},
                                                 {rspLookAtVector, Range::STRUCTURED_BUFFER, 16},
                                                 {viewProjTransforms, Range::STRUCTURED_BUFFER, 17},
                                                 {worldTransforms, Range::STRUCTURED_BUFFER, 18},
                                                 {dstPos, Range::READ_WRITE_STRUCTURED_BUFFER, 19},
                                                 {dstTc, Range::READ_WRITE_STRUCTURED_BUFFER, 20},
                                                 {dstCol, Range::READ_WRITE_STRUCTURED_BUFFER, 21}};

  explicit RSPProcessDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// World-space vertices with motion.
class RSPWorldDescriptorSet final : public LibraryDescriptorSet<RSPWorldDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    srcPos,
    srcVel,
    srcNorm,
    srcIndices,
    worldMats,
    invTWorldMats,
    prevWorldMats,
    dstPos,
    dstNorm,
    dstVel,
    Count
  };
  // Same rule as the processing set, binding equals field plus one: ten rows, ending with dstVel
  // at binding 10.
  static constexpr LibraryDescriptor Fields[] = {{srcPos, Range::FORMATTED_BUFFER, 1},
                                                 {srcVel, Range::FORMATTED_BUFFER, 2},
                                                 {srcNorm, Range::FORMATTED_BUFFER, 3},
                                                 {srcIndices, Range::FORMATTED_BUFFER, 4},
                                                 {worldMats, Range::STRUCTURED_BUFFER, 5},
                                                 {invTWorldMats, Range::STRUCTURED_BUFFER, 6},
                                                 {prevWorldMats, Range::STRUCTURED_BUFFER, 7},
                                                 {dstPos, Range::READ_WRITE_STRUCTURED_BUFFER, 8},
                                                 {dstNorm, Range::READ_WRITE_STRUCTURED_BUFFER, 9},
                                                 {dstVel, Range::READ_WRITE_STRUCTURED_BUFFER, 10}};

  explicit RSPWorldDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Texel copy and shader resolve.
class TextureCopyDescriptorSet final : public LibraryDescriptorSet<TextureCopyDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gInput,
    Count
  };
  // One texture, field 0 at binding 1.
  static constexpr LibraryDescriptor Fields[] = {{gInput, Range::TEXTURE, 1}};

  explicit TextureCopyDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// TMEM bytes in, decoded texels out.
class TextureDecodeDescriptorSet final : public LibraryDescriptorSet<TextureDecodeDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    TMEM,
    RGBA32,
    Count
  };
  // TMEM is read as a texture at binding 1, and RGBA32 is written at binding 2.
  static constexpr LibraryDescriptor Fields[] = {{TMEM, Range::TEXTURE, 1}, {RGBA32, Range::READ_WRITE_TEXTURE, 2}};

  explicit TextureDecodeDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Decoded changes drawn into a render target.
class ScratchTextureDrawDescriptorSet final : public LibraryDescriptorSet<ScratchTextureDrawDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gColor,
    gDepth,
    gBoolean,
    Count
  };
  // Three read-only textures at bindings 1 to 3.
  static constexpr LibraryDescriptor Fields[] = {
      {gColor, Range::TEXTURE, 1}, {gDepth, Range::TEXTURE, 2}, {gBoolean, Range::TEXTURE, 3}};

  explicit ScratchTextureDrawDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Colour and depth target conversions.
class RenderTargetCopyDescriptorSet final : public LibraryDescriptorSet<RenderTargetCopyDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gInput,
    Count
  };
  // A single texture at binding 1, the same layout as the texture copy set.
  static constexpr LibraryDescriptor Fields[] = {{gInput, Range::TEXTURE, 1}};

  explicit RenderTargetCopyDescriptorSet(easel::RenderDevice* device) : LibraryDescriptorSet(device) {}
};

// Motion blur and tone mapping with the library's linear clamp sampler.
class PostProcessDescriptorSet final : public LibraryDescriptorSet<PostProcessDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    RtParams,
    gInput,
    gFlow,
    gLumaAvg,
    gSampler,
    Count
  };
  // The constant buffer takes binding 0 and the sampler binding 4, so field and binding match
  // throughout. The constructor supplies the linear clamp sampler.
  static constexpr LibraryDescriptor Fields[] = {{RtParams, Range::CONSTANT_BUFFER, 0},
                                                 {gInput, Range::TEXTURE, 1},
                                                 {gFlow, Range::TEXTURE, 2},
                                                 {gLumaAvg, Range::TEXTURE, 3},
                                                 {gSampler, Range::SAMPLER, 4}};

  PostProcessDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device);
};

// The VI image and the border sampler its layout fixes.
class VideoInterfaceDescriptorSet final : public LibraryDescriptorSet<VideoInterfaceDescriptorSet>
{
public:
  enum Field : uint32_t
  {
    gInput,
    gSampler,
    Count
  };
  static constexpr LibraryDescriptor Fields[] = {{gInput, Range::TEXTURE, 1}, {gSampler, Range::SAMPLER, 2}};

  // The sampler comes from the caller rather than the shader library and is fixed into the layout
  // at binding 2.
  VideoInterfaceDescriptorSet(const easel::RenderSampler* sampler, easel::RenderDevice* device)
      : LibraryDescriptorSet(device, sampler)
  {
  }
};

} // namespace Kiln
