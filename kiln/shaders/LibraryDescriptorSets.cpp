/*
 * Turns a set's row table into builder ranges and gives the four sets that use a sampler their
 * clamp sampler from the shader library. Bicubic and texture filtering get the nearest one;
 * composition and post-processing get the linear one.
 */
#include "kiln/shaders/LibraryDescriptorSets.h"

#include "kiln/shaders/ShaderLibrary.h"

namespace Kiln
{

void addLibraryDescriptors(DescriptorSetBuilder& set, std::span<const LibraryDescriptor> rows,
                           const easel::RenderSampler* sampler)
{
  for (const LibraryDescriptor& row : rows)
  {
    if (row.type == easel::RenderDescriptorRangeType::SAMPLER)
    {
      // The single sampler is passed at its row's binding as an array of one element.
      set.addImmutableSamplers(row.binding, &sampler, 1);
    }
    else
    {
      // Every other row becomes a range of one descriptor, which keeps each field's value equal to
      // its descriptor index.
      set.addRange(row.type, row.binding, 1);
    }
  }
}

BicubicDescriptorSet::BicubicDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device)
    : LibraryDescriptorSet(device, shaderLibrary.nearestSamplers[SamplerSet::ClampClamp])
{
}

ComposeDescriptorSet::ComposeDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device)
    : LibraryDescriptorSet(device, shaderLibrary.linearSamplers[SamplerSet::ClampClamp])
{
}

TextureFilterDescriptorSet::TextureFilterDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device)
    : LibraryDescriptorSet(device, shaderLibrary.nearestSamplers[SamplerSet::ClampClamp])
{
}

PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary& shaderLibrary, easel::RenderDevice* device)
    : LibraryDescriptorSet(device, shaderLibrary.linearSamplers[SamplerSet::ClampClamp])
{
}

} // namespace Kiln
