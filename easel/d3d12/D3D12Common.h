#pragma once

// Methods that return structures use the hidden-pointer convention of the platform's compiler only with this set.
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif

#include "easel/RenderFormat.h"

#include <cstdint>
#include <d3d12.h>
#include <dxgi1_6.h>
#include <string>
#include <vector>

namespace easel
{

class D3D12Buffer;
class D3D12CommandQueue;
class D3D12DescriptorHeapAllocator;
class D3D12Device;
class D3D12Interface;
class D3D12MemoryAllocator;
class D3D12MemoryPool;
class D3D12Texture;

// "<call> failed with error code 0x<hr>." on standard error.
void PrintD3D12Failure(const char* call, HRESULT result);

std::string Utf16ToUtf8(const wchar_t* text);
std::wstring Utf8ToUtf16(const char* text);

DXGI_FORMAT toDXGI(RenderFormat format);
// DXGI format of a depth-stencil view or a pipeline's depth target.
DXGI_FORMAT toD3D12DSVFormat(RenderFormat format);

template <typename T> void ReleaseCom(T*& object)
{
  if (object != nullptr)
  {
    object->Release();
    object = nullptr;
  }
}

// The device interface this back end asks for when it creates a device (ID3D12Device8). The platform headers
// here stop at ID3D12Device1, so the device is driven through that base.
extern const IID IID_D3D12Device8;
// The GPU-upload heap type, newer than the platform headers.
constexpr D3D12_HEAP_TYPE D3D12HeapTypeGpuUpload = D3D12_HEAP_TYPE(5);

} // namespace easel
