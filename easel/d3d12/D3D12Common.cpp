/*
 * Backs the shared Direct3D 12 helpers. Compile-time checks tie the renderer's shared
 * resource-state, root-parameter and format numbers to the platform's own enumerators. Alongside
 * them are interface identifiers, printing of failures to standard error, UTF-8 and UTF-16
 * conversion through the Windows conversion calls, and lookups that turn a RenderFormat into a
 * DXGI_FORMAT.
 */
#include "easel/d3d12/D3D12Common.h"

#include "easel/ResourceEncodings.h"
#include "easel/ResourceStateTables.h"
#include "easel/RootParameterLayout.h"
#include "easel/d3d12/D3D12Raytracing.h"

#include <cstdio>

namespace easel
{

// The shared tables speak in Direct3D 12's numbers; tie them to the platform's definitions.
static_assert(uint32_t(ResourceState::COPY_DEST) == uint32_t(D3D12_RESOURCE_STATE_COPY_DEST));
static_assert(uint32_t(ResourceState::COPY_SOURCE) == uint32_t(D3D12_RESOURCE_STATE_COPY_SOURCE));
static_assert(uint32_t(ResourceState::GENERIC_READ_STATE) == uint32_t(D3D12_RESOURCE_STATE_GENERIC_READ));
static_assert(uint32_t(ResourceState::RESOLVE_SOURCE) == uint32_t(D3D12_RESOURCE_STATE_RESOLVE_SOURCE));
static_assert(uint32_t(ResourceState::RESOLVE_DEST) == uint32_t(D3D12_RESOURCE_STATE_RESOLVE_DEST));
static_assert(uint32_t(ResourceState::DEPTH_READ) == uint32_t(D3D12_RESOURCE_STATE_DEPTH_READ));
static_assert(uint32_t(ResourceState::NON_PIXEL_SHADER_RESOURCE) ==
              uint32_t(D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE));
static_assert(uint32_t(ResourceState::PIXEL_SHADER_RESOURCE) == uint32_t(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE));
static_assert(uint32_t(ResourceState::INDEX_BUFFER) == uint32_t(D3D12_RESOURCE_STATE_INDEX_BUFFER));
static_assert(uint32_t(RootRangeType::SAMPLER) == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
static_assert(uint32_t(RootRangeType::CBV) == D3D12_DESCRIPTOR_RANGE_TYPE_CBV);
static_assert(uint32_t(RootRangeType::UAV) == D3D12_DESCRIPTOR_RANGE_TYPE_UAV);
static_assert(uint32_t(RootParameterType::CONSTANTS_32BIT) == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
static_assert(uint32_t(RootParameterType::UAV) == D3D12_ROOT_PARAMETER_TYPE_UAV);
// Range counts are copied straight into NumDescriptors, where the platform treats UINT_MAX as an
// unbounded range.
static_assert(RootRangeUnbounded == UINT_MAX);
static_assert(uint32_t(ResourceState::RAYTRACING_ACCELERATION_STRUCTURE) ==
              uint32_t(D3D12ResourceStateRaytracingAccelerationStructure));
// These checks pin the platform's own enumerator values. A header with different numbering then
// fails to compile instead of quietly producing different view and format codes.
static_assert(D3D12_FILTER_COMPARISON_ANISOTROPIC == 0xD5);
static_assert(D3D12_SHADER_COMPONENT_MAPPING_ALWAYS_SET_BIT_AVOIDING_ZEROMEM_MISTAKES == 1 << 12);
static_assert(D3D12_SRV_DIMENSION_TEXTURECUBEARRAY == 10 && D3D12_UAV_DIMENSION_TEXTURE3D == 8);
static_assert(D3D12_RESOLVE_MODE_AVERAGE == 3);
static_assert(D3D12_RTV_DIMENSION_TEXTURE1D == 2 && D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY == 7 &&
              D3D12_RTV_DIMENSION_TEXTURE3D == 8);
static_assert(D3D12_DSV_DIMENSION_TEXTURE1D == 1 && D3D12_DSV_DIMENSION_TEXTURE2DMS == 5 &&
              D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY == 6);
static_assert(DXGI_FORMAT_R32G8X24_TYPELESS == 19 && DXGI_FORMAT_D32_FLOAT_S8X24_UINT == 20);
static_assert(DXGI_FORMAT_D32_FLOAT == 40 && DXGI_FORMAT_R32_FLOAT == 41 && DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS == 21);

const IID IID_D3D12Device8 = {0x9218E6BB, 0xF944, 0x4F7E, {0xA7, 0x5C, 0xB1, 0xB2, 0xC7, 0xB7, 0x01, 0xF3}};
const IID IID_D3D12StateObject = {0x47016943, 0xFCA8, 0x4594, {0x93, 0xEA, 0xAF, 0x25, 0x8B, 0x55, 0x34, 0x6D}};
const IID IID_D3D12StateObjectProperties = {
    0xDE5FA827, 0x9BF9, 0x4F26, {0x89, 0xFF, 0xD7, 0xF5, 0x6F, 0xDE, 0x38, 0x60}};
const IID IID_D3D12GraphicsCommandList4 = {
    0x8754318E, 0xD3A9, 0x4541, {0x98, 0xCF, 0x64, 0x5B, 0x50, 0xDC, 0x48, 0x74}};

void PrintD3D12Failure(const char* call, HRESULT result)
{
  // The HRESULT is cast to unsigned long so a failure code, which is negative as a signed value,
  // prints as its full hex bit pattern.
  std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, static_cast<unsigned long>(result));
}

std::string Utf16ToUtf8(const wchar_t* text)
{
  // A null or empty input returns an empty string without calling the conversion.
  if (text == nullptr || text[0] == L'\0')
  {
    return {};
  }
  // With a length of -1, the count includes the terminator. A result of 0 means the conversion
  // failed, and 1 means only the terminator, so both give an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1)
  {
    return {};
  }
  // The string holds size - 1 characters. The second call writes all size bytes, and the
  // terminator lands in the string's own null slot. L"ab" gives size 3, so the string has 2
  // characters.
  std::string result(size_t(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring Utf8ToUtf16(const char* text)
{
  if (text == nullptr || text[0] == '\0')
  {
    return {};
  }
  // This works the same way as Utf16ToUtf8, but the count is in UTF-16 units including the
  // terminator.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1)
  {
    return {};
  }
  std::wstring result(size_t(size - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), size);
  return result;
}

DXGI_FORMAT toDXGI(RenderFormat format)
{
  // The DXGI number comes from the shared format encoding and is cast straight to the enumerator.
  // The checks above hold that numbering fixed.
  return static_cast<DXGI_FORMAT>(RenderFormatDXGINumber(format));
}

DXGI_FORMAT toD3D12DSVFormat(RenderFormat format)
{
  // Depth formats can map to a different DXGI format for a depth-stencil view than for a shader
  // view. This lookup gives the depth-stencil one.
  return static_cast<DXGI_FORMAT>(DepthStencilViewDXGIFormat(format));
}

} // namespace easel
