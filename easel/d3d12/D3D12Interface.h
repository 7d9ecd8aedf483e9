/*
 * Declares the Direct3D 12 render interface, which holds the DXGI factory, the capabilities, the
 * usable adapter names and the tearing flag that its constructor fills in.
 */
#pragma once

#include "easel/RenderInterface.h"
#include "easel/d3d12/D3D12Common.h"

#include <memory>
#include <string>
#include <vector>

namespace easel
{

class D3D12Interface final : public RenderInterface
{
public:
  IDXGIFactory4* dxgiFactory = nullptr;
  RenderInterfaceCapabilities capabilities;
  std::vector<std::string> deviceNames;
  bool tearingSupported = false;

  D3D12Interface();
  ~D3D12Interface() override;

  std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
  const std::vector<std::string>& getDeviceNames() const override;
  const RenderInterfaceCapabilities& getCapabilities() const override;

  // False only when the constructor could not make the factory.
  bool isValid() const { return dxgiFactory != nullptr; }
};

} // namespace easel
