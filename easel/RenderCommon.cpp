#include "easel/RenderCommon.h"

#include <algorithm>

namespace easel
{

RenderSubresourceRange RenderTextureViewRange(const RenderTextureDesc& texture, const RenderTextureViewDesc& view)
{
  RenderSubresourceRange range;
  range.baseMipLevel = view.mipSlice;
  range.mipLevelCount =
      view.mipSlice < texture.mipLevels ? std::min(texture.mipLevels - view.mipSlice, view.mipLevels) : 0;
  range.baseArrayLayer = view.arrayIndex;
  range.arrayLayerCount =
      view.arrayIndex < texture.arraySize ? std::min(texture.arraySize - view.arrayIndex, view.arraySize) : 0;
  return range;
}

const RenderInputSlot* FindRenderInputSlot(const RenderInputSlot* inputSlots, uint32_t inputSlotsCount,
                                           uint32_t slotIndex)
{
  if (inputSlots == nullptr)
  {
    return nullptr;
  }
  for (uint32_t i = 0; i < inputSlotsCount; i++)
  {
    if (inputSlots[i].index == slotIndex)
    {
      return &inputSlots[i];
    }
  }
  return nullptr;
}

void WidenRenderIndices(const uint8_t* source, uint16_t* destination, size_t count)
{
  std::copy(source, source + count, destination);
}

} // namespace easel
