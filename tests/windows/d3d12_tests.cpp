// The Direct3D 12 back end through Wine's Direct3D 12 (vkd3d): the factory and its adapters' names, a device where
// the system gives one with the interface the back end asks for (otherwise the refused feature is named, and the
// back end's refusal is checked), and the root signatures it serializes.
#include "easel/AdapterChoice.h"
#include "easel/RenderDevice.h"
#include "easel/RenderInterface.h"
#include "easel/d3d12/D3D12Common.h"
#include "easel/d3d12/D3D12DescriptorSet.h"
#include "easel/d3d12/D3D12Resources.h"
#include "tests/support/non_ascii_name.h"

#include <cstdio>
#include <dxgi1_4.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The back end's adapter names must match, in count and order, the UTF-16 descriptions DXGI gives
// for the adapters that easel::AdapterIsUsable accepts, so this checks both the back end's walk
// over the adapters and the filter it applies.
TEST(D3D12Interface, NamesTheAdaptersAsTheSystemDoes)
{
  const std::unique_ptr<easel::RenderInterface> renderInterface = easel::CreateD3D12Interface();
  ASSERT_NE(renderInterface, nullptr);
  const std::vector<std::string>& names = renderInterface->getDeviceNames();
  EXPECT_FALSE(names.empty());

  // The system's own descriptions of the usable adapters, compared in UTF-16.
  IDXGIFactory1* factory = nullptr;
  ASSERT_TRUE(SUCCEEDED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))));
  std::vector<std::wstring> descriptions;
  IDXGIAdapter1* adapter = nullptr;
  // EnumAdapters1 fails once the index passes the last adapter, and that ends the loop; each
  // adapter is released whether or not its description was kept.
  for (UINT index = 0; SUCCEEDED(factory->EnumAdapters1(index, &adapter)); index++)
  {
    DXGI_ADAPTER_DESC1 desc = {};
    // An adapter whose description cannot be read, or whose flags AdapterIsUsable rejects, is left
    // out here, just as getDeviceNames must leave it out.
    if (SUCCEEDED(adapter->GetDesc1(&desc)) && easel::AdapterIsUsable(desc.Flags))
      descriptions.emplace_back(desc.Description);
    easel::ReleaseCom(adapter);
  }
  easel::ReleaseCom(factory);
  // The sizes are asserted first so that the index loop below cannot read past the end of either
  // vector.
  ASSERT_EQ(names.size(), descriptions.size());
  for (size_t i = 0; i < names.size(); i++)
  {
    wchar_t wide[256] = {};
    // The UTF-8 name is turned back into UTF-16 with the system's own converter and compared in
    // the system's form; a length of -1 converts through the terminator, so wide holds a
    // terminated string.
    MultiByteToWideChar(CP_UTF8, 0, names[i].c_str(), -1, wide, 256);
    EXPECT_EQ(std::wstring(wide), descriptions[i]) << names[i];
  }
}

// Each case is converted in both directions, so a loss in either direction shows up; the empty
// text and the non-ASCII name cover the edge cases.
TEST(D3D12Text, ConvertsWholeTextsBothWays)
{
  struct Case
  {
    const wchar_t* wide;
    std::string utf8;
  };
  const Case cases[] = {{L"", ""},
                        {L"a", "a"},
                        {L"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe (LLVM 15.0.6, 256 bits)"},
                        {vesk::test::kNonAsciiWideName.c_str(), vesk::test::kNonAsciiName}};
  for (const Case& c : cases)
  {
    EXPECT_EQ(easel::Utf16ToUtf8(c.wide), c.utf8);
    EXPECT_EQ(easel::Utf8ToUtf16(c.utf8.c_str()), c.wide);
  }
  // A null pointer is treated as an empty text in both directions rather than as an error.
  EXPECT_EQ(easel::Utf16ToUtf8(nullptr), "");
  EXPECT_EQ(easel::Utf8ToUtf16(nullptr), L"");
}

// What D3D12CreateDevice refuses on the first adapter; empty when it makes the device the back end needs.
std::string refusedFeature()
{
  // The returned text names the first step that fails, so the skip message reads "does not offer
  // <text>"; each path releases what it has acquired before it returns.
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))))
    return "a DXGI factory";
  IDXGIAdapter1* adapter = nullptr;
  // Only adapter 0 is tried, and the factory is released on both outcomes because nothing after
  // this point uses it.
  const bool adapterFound = SUCCEEDED(factory->EnumAdapters1(0, &adapter));
  easel::ReleaseCom(factory);
  if (!adapterFound)
    return "an adapter";
  std::string refused;
  ID3D12Device* device = nullptr;
  // The first requirement is a device at feature level 11_0; a failure is reported with the
  // HRESULT printed as eight upper-case hex digits.
  const HRESULT created =
      D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), reinterpret_cast<void**>(&device));
  // 160 bytes hold either message with its eight hex digits, and snprintf truncates any longer
  // text rather than write past the buffer.
  char text[160];
  if (FAILED(created))
  {
    std::snprintf(text, sizeof(text), "a device at feature level 11_0 (D3D12CreateDevice: 0x%08lX)",
                  static_cast<unsigned long>(created));
    refused = text;
  }
  else
  {
    // A device alone is not enough: it must also give the interface named by
    // easel::IID_D3D12Device8, so a device without that interface also counts as refused.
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

// This test skips when refusedFeature names something and the next test skips when it names
// nothing, so on any system exactly one of the two paths runs.
TEST(D3D12Interface, MakesADeviceWhereTheSystemOffersOne)
{
  if (const std::string refused = refusedFeature(); !refused.empty())
    GTEST_SKIP() << "this system's Direct3D 12 does not offer " << refused;
  const std::unique_ptr<easel::RenderInterface> renderInterface = easel::CreateD3D12Interface();
  ASSERT_NE(renderInterface, nullptr);
  // The test passes an empty name and relies only on getting a device whose description carries a
  // non-empty name.
  const std::unique_ptr<easel::RenderDevice> device = renderInterface->createDevice("");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->getDescription().name.empty());
}

TEST(D3D12Interface, RefusesADeviceWithoutTheFeaturesItNeeds)
{
  if (refusedFeature().empty())
    GTEST_SKIP() << "this system's Direct3D 12 offers every feature the back end asks for";
  const std::unique_ptr<easel::RenderInterface> renderInterface = easel::CreateD3D12Interface();
  ASSERT_NE(renderInterface, nullptr);
  // Only createDevice runs while stderr is captured, so the comparison sees the back end's refusal
  // message alone, word for word, including its newline.
  testing::internal::CaptureStderr();
  const std::unique_ptr<easel::RenderDevice> device = renderInterface->createDevice("");
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(printed, "Unable to create a D3D12 device with the required features.\n");
}

// A root signature as the system reads it back.
struct ReadBack
{
  // One entry per root parameter, in order; each vector below holds only its own kind, so
  // tables[1] is the second table and not the second parameter.
  std::vector<D3D12_ROOT_PARAMETER_TYPE> types;
  std::vector<std::vector<D3D12_DESCRIPTOR_RANGE>> tables;
  std::vector<D3D12_ROOT_CONSTANTS> constants;
  std::vector<D3D12_ROOT_DESCRIPTOR> descriptors;
  std::vector<D3D12_STATIC_SAMPLER_DESC> samplers;
  // Starts at NONE so that a read-back that fails leaves no flags set.
  D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
};

// Reads the blob back through the system's deserializer, so the test checks what D3D12 makes of
// the bytes rather than what the layout intended; everything is copied out before the reader is
// released, because the description's pointers belong to the reader.
ReadBack readBack(ID3DBlob* signature)
{
  ReadBack result;
  ID3D12RootSignatureDeserializer* reader = nullptr;
  if (FAILED(D3D12CreateRootSignatureDeserializer(signature->GetBufferPointer(), signature->GetBufferSize(),
                                                  __uuidof(ID3D12RootSignatureDeserializer),
                                                  reinterpret_cast<void**>(&reader))))
  {
    // ADD_FAILURE lets the test continue with an empty result, and the caller's size assertions
    // then stop it.
    ADD_FAILURE() << "the system cannot read the serialized root signature";
    return result;
  }
  const D3D12_ROOT_SIGNATURE_DESC* desc = reader->GetRootSignatureDesc();
  for (UINT i = 0; i < desc->NumParameters; i++)
  {
    const D3D12_ROOT_PARAMETER& parameter = desc->pParameters[i];
    result.types.push_back(parameter.ParameterType);
    if (parameter.ParameterType == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE)
      result.tables.emplace_back(parameter.DescriptorTable.pDescriptorRanges,
                                 parameter.DescriptorTable.pDescriptorRanges +
                                     parameter.DescriptorTable.NumDescriptorRanges);
    else if (parameter.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS)
      result.constants.push_back(parameter.Constants);
    else
      result.descriptors.push_back(parameter.Descriptor);
  }
  result.samplers.assign(desc->pStaticSamplers, desc->pStaticSamplers + desc->NumStaticSamplers);
  result.flags = desc->Flags;
  reader->Release();
  return result;
}

// Compares field by field and in order, so the same ranges listed in a different order count as
// different.
bool sameRanges(const std::vector<D3D12_DESCRIPTOR_RANGE>& a, const std::vector<D3D12_DESCRIPTOR_RANGE>& b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); i++)
  {
    if (a[i].RangeType != b[i].RangeType || a[i].NumDescriptors != b[i].NumDescriptors ||
        a[i].BaseShaderRegister != b[i].BaseShaderRegister || a[i].RegisterSpace != b[i].RegisterSpace ||
        a[i].OffsetInDescriptorsFromTableStart != b[i].OffsetInDescriptorsFromTableStart)
      return false;
  }
  return true;
}

// Push constants, a view table, a sampler table with an immutable sampler, a boundless range and a root descriptor
// serialize without a device into what the layout numbered.
TEST(D3D12RootSignature, SerializesWhatTheLayoutNumbers)
{
  using Type = easel::RenderDescriptorRangeType;
  // Only addressU is changed from the default, so the CLAMP read back from the static sampler
  // shows that the immutable sampler's description reached the serialized signature.
  easel::RenderSamplerDesc samplerDesc;
  samplerDesc.addressU = easel::RenderTextureAddressMode::CLAMP;
  const easel::D3D12Sampler immutable(nullptr, samplerDesc);
  const easel::RenderSampler* const immutables[] = {&immutable};
  // The third range carries the immutable sampler; the last range, a texture range, is the one
  // lastRangeIsBoundless marks as boundless.
  const easel::RenderDescriptorRange set0[] = {{Type::CONSTANT_BUFFER, 1, 0, nullptr},
                                               {Type::SAMPLER, 2, 1, nullptr},
                                               {Type::SAMPLER, 1, 3, immutables},
                                               {Type::TEXTURE, 8, 4, nullptr}};
  easel::RenderDescriptorSetDesc set;
  set.descriptorRanges = set0;
  set.descriptorRangesCount = 4;
  set.lastRangeIsBoundless = true;
  // The boundless range does not serialize with this size; it is read back with UINT_MAX
  // descriptors, as checked below.
  set.boundlessRangeSize = 1024;
  // The only non-zero value, 16, comes back as Num32BitValues 4, which fits a count in bytes: 16 /
  // 4 = 4.
  const easel::RenderPushConstantRange pushConstants[] = {{0, 0, 0, 16, 0}};
  // Read back as a single SRV root descriptor with ShaderRegister 2.
  const easel::RenderRootDescriptorDesc roots[] = {{2, 0, easel::RenderRootDescriptorType::SHADER_RESOURCE}};
  easel::RenderPipelineLayoutDesc desc;
  desc.pushConstantRanges = pushConstants;
  desc.pushConstantRangesCount = 1;
  desc.descriptorSetDescs = &set;
  desc.descriptorSetDescsCount = 1;
  desc.rootDescriptorDescs = roots;
  desc.rootDescriptorDescsCount = 1;
  // This is the only flag set, and it is expected back as ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT.
  desc.allowInputLayout = true;
  easel::RootParameterLayout layout;
  layout.build(desc);

  // The caller owns the blob; it is released as soon as readBack has copied out everything it
  // needs.
  ID3DBlob* signature = easel::SerializeRootSignature(layout);
  ASSERT_NE(signature, nullptr);
  const ReadBack read = readBack(signature);
  signature->Release();

  // The layout's parameter types must match the read-back and also the fixed order below: push
  // constants, then the view table, then the sampler table, then the root descriptor.
  std::vector<D3D12_ROOT_PARAMETER_TYPE> types;
  for (const easel::RootParameter& parameter : layout.parameters)
    types.push_back(static_cast<D3D12_ROOT_PARAMETER_TYPE>(parameter.type));
  EXPECT_EQ(read.types, types);
  EXPECT_EQ(read.types, (std::vector<D3D12_ROOT_PARAMETER_TYPE>{
                            D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE,
                            D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE, D3D12_ROOT_PARAMETER_TYPE_SRV}));
  ASSERT_EQ(read.constants.size(), 1u);
  EXPECT_EQ(read.constants[0].Num32BitValues, 4u);
  ASSERT_EQ(read.tables.size(), 2u);
  // Builds the expected D3D12 ranges from the layout's view or sampler ranges; the view table is
  // tables[0] and the sampler table is tables[1], following the parameter order asserted above.
  const auto ranges = [&](bool sampler)
  {
    std::vector<D3D12_DESCRIPTOR_RANGE> expected;
    for (const easel::RootDescriptorRange& range : sampler ? layout.samplerRanges : layout.viewRanges)
      expected.push_back({static_cast<D3D12_DESCRIPTOR_RANGE_TYPE>(range.type), range.count, range.baseRegister,
                          range.registerSpace, range.offsetInTable});
    return expected;
  };
  EXPECT_TRUE(sameRanges(read.tables[0], ranges(false)));
  EXPECT_TRUE(sameRanges(read.tables[1], ranges(true)));
  EXPECT_EQ(read.tables[0].back().NumDescriptors, UINT_MAX) << "the boundless range";
  ASSERT_EQ(read.descriptors.size(), 1u);
  EXPECT_EQ(read.descriptors[0].ShaderRegister, 2u);
  ASSERT_EQ(read.samplers.size(), 1u);
  // Compared with the register the layout gave the immutable sampler, rather than with a fixed
  // number.
  EXPECT_EQ(read.samplers[0].ShaderRegister, layout.staticSamplers[0].shaderRegister);
  EXPECT_EQ(read.samplers[0].AddressU, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  EXPECT_EQ(read.flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
}

} // namespace
