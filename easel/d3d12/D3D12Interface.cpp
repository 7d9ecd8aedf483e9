/*
 * Wraps the DXGI factory that starts the Direct3D 12 backend. The constructor makes the factory,
 * notes whether tearing is allowed, and lists the usable adapter names once; getDeviceNames
 * returns that list. CreateD3D12Interface and createDevice each return null in place of an object
 * that failed to set up.
 */
#include "easel/d3d12/D3D12Interface.h"

#include "easel/AdapterChoice.h"
#include "easel/d3d12/D3D12Device.h"

namespace easel
{

D3D12Interface::D3D12Interface()
{
  // On failure the factory is set to null, isValid reports false and nothing else is filled in.
  HRESULT result = CreateDXGIFactory2(0, __uuidof(IDXGIFactory4), reinterpret_cast<void**>(&dxgiFactory));
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateDXGIFactory2", result);
    dxgiFactory = nullptr;
    return;
  }

  // IDXGIFactory5 may be absent, and then tearingSupported keeps its false default.
  IDXGIFactory5* factory5 = nullptr;
  if (SUCCEEDED(dxgiFactory->QueryInterface(__uuidof(IDXGIFactory5), reinterpret_cast<void**>(&factory5))))
  {
    BOOL allowTearing = FALSE;
    result = factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowTearing, sizeof(allowTearing));
    tearingSupported = SUCCEEDED(result) && allowTearing != FALSE;
    factory5->Release();
  }

  capabilities.shaderFormat = RenderShaderFormat::DXIL;

  for (UINT index = 0;; index++)
  {
    IDXGIAdapter1* adapter = nullptr;
    // Ends at DXGI_ERROR_NOT_FOUND; any other failure ends the list too.
    if (FAILED(dxgiFactory->EnumAdapters1(index, &adapter)) || adapter == nullptr)
    {
      break;
    }
    DXGI_ADAPTER_DESC1 desc = {};
    // Adapters whose description cannot be read, or whose flags AdapterIsUsable rejects, are left
    // out of the names.
    if (SUCCEEDED(adapter->GetDesc1(&desc)) && AdapterIsUsable(desc.Flags))
    {
      deviceNames.push_back(Utf16ToUtf8(desc.Description));
    }
    adapter->Release();
  }
}

D3D12Interface::~D3D12Interface()
{
  ReleaseCom(dxgiFactory);
}

std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string& preferredDeviceName)
{
  // The device gets this interface and the preferred name; a device that failed its setup is
  // destroyed here.
  auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
  if (!device->isValid())
  {
    return nullptr;
  }
  return device;
}

const std::vector<std::string>& D3D12Interface::getDeviceNames() const
{
  return deviceNames;
}

const RenderInterfaceCapabilities& D3D12Interface::getCapabilities() const
{
  return capabilities;
}

std::unique_ptr<RenderInterface> CreateD3D12Interface()
{
  auto renderInterface = std::make_unique<D3D12Interface>();
  if (!renderInterface->isValid())
  {
    return nullptr;
  }
  return renderInterface;
}

} // namespace easel
