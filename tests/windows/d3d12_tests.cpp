// The Direct3D 12 back end through Wine's Direct3D 12 (vkd3d): the factory and its adapters, and a device where
// the system gives one with the interface the back end asks for; otherwise the refused feature is named.
#include "easel/RenderDevice.h"
#include "easel/RenderInterface.h"
#include "easel/d3d12/D3D12Common.h"

#include <cstdio>
#include <dxgi1_4.h>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(D3D12Interface, ListsTheAdapters)
{
  const std::unique_ptr<easel::RenderInterface> renderInterface = easel::CreateD3D12Interface();
  ASSERT_NE(renderInterface, nullptr);
  EXPECT_FALSE(renderInterface->getDeviceNames().empty());
}

// What D3D12CreateDevice refuses on the first adapter; empty when it makes the device the back end needs.
std::string refusedFeature()
{
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))))
    return "a DXGI factory";
  IDXGIAdapter1* adapter = nullptr;
  const bool adapterFound = SUCCEEDED(factory->EnumAdapters1(0, &adapter));
  easel::ReleaseCom(factory);
  if (!adapterFound)
    return "an adapter";
  std::string refused;
  ID3D12Device* device = nullptr;
  const HRESULT created =
      D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), reinterpret_cast<void**>(&device));
  char text[160];
  if (FAILED(created))
  {
    std::snprintf(text, sizeof(text), "a device at feature level 11_0 (D3D12CreateDevice: 0x%08lX)",
                  static_cast<unsigned long>(created));
    refused = text;
  }
  else
  {
    IUnknown* device8 = nullptr;
    const HRESULT queried = device->QueryInterface(easel::IID_D3D12Device8, reinterpret_cast<void**>(&device8));
    if (FAILED(queried))
    {
      std::snprintf(text, sizeof(text), "the ID3D12Device8 interface of its device (QueryInterface: 0x%08lX)",
                    static_cast<unsigned long>(queried));
      refused = text;
    }
    easel::ReleaseCom(device8);
  }
  easel::ReleaseCom(device);
  easel::ReleaseCom(adapter);
  return refused;
}

TEST(D3D12Interface, MakesADeviceWhereTheSystemOffersOne)
{
  if (const std::string refused = refusedFeature(); !refused.empty())
    GTEST_SKIP() << "this system's Direct3D 12 does not offer " << refused;
  const std::unique_ptr<easel::RenderInterface> renderInterface = easel::CreateD3D12Interface();
  ASSERT_NE(renderInterface, nullptr);
  const std::unique_ptr<easel::RenderDevice> device = renderInterface->createDevice("");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->getDescription().name.empty());
}

} // namespace
