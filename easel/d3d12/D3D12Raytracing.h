/*
 * Mirrors the Direct3D 12 ray-tracing structures and interfaces as plain C++ types whose memory
 * the runtime reads directly, so field order, sizes and enumerator values have to match the
 * published definitions. A state object is described as an array of typed subobjects, each
 * pointing at one record such as a library, hit group or config, and is created or grown through
 * D3D12RaytracingDevice. Acceleration structures are sized through the prebuild info call and
 * built on D3D12RaytracingCommandList. That command list also binds a state object and dispatches
 * rays from shader tables addressed on the GPU.
 */
#pragma once

// The ray-tracing part of Direct3D 12 (devices 5 and 7, graphics command list 4, state objects and the records
// they take), declared from Microsoft's published API because the platform headers of this build stop before it.
// Interfaces keep the published method order; methods this back end never calls take untyped arguments.
#include "easel/d3d12/D3D12Common.h"

namespace easel
{

// Values the platform's own enumerations lack, cast to those enumeration types so they can be
// passed where the enumerations are expected.
constexpr D3D12_RESOURCE_STATES D3D12ResourceStateRaytracingAccelerationStructure = D3D12_RESOURCE_STATES(0x400000);
constexpr D3D12_SRV_DIMENSION D3D12SrvDimensionRaytracingAccelerationStructure = D3D12_SRV_DIMENSION(11);
// Each identifier returned by GetShaderIdentifier is this many bytes, which every shader-table
// record has to make room for.
constexpr UINT D3D12ShaderIdentifierSize = 32;
// Checked by the static_assert below: 4 bytes of Type and 4 of Flags, plus 48 of triangle data (an
// 8-byte transform, four 4-byte fields and three 8-byte fields), give 56.
constexpr UINT D3D12RaytracingGeometryDescSize = 56;

// Only the subobject kinds this back end uses are listed; the gaps in the numbering belong to
// kinds left out, since the values keep the published numbering.
enum D3D12StateSubobjectType : UINT
{
  D3D12_SUBOBJECT_STATE_OBJECT_CONFIG = 0,
  D3D12_SUBOBJECT_GLOBAL_ROOT_SIGNATURE = 1,
  D3D12_SUBOBJECT_LOCAL_ROOT_SIGNATURE = 2,
  D3D12_SUBOBJECT_DXIL_LIBRARY = 5,
  D3D12_SUBOBJECT_SUBOBJECT_TO_EXPORTS_ASSOCIATION = 7,
  D3D12_SUBOBJECT_RAYTRACING_SHADER_CONFIG = 9,
  D3D12_SUBOBJECT_RAYTRACING_PIPELINE_CONFIG = 10,
  D3D12_SUBOBJECT_HIT_GROUP = 11,
};

// pDesc points at the record matching Type, such as a D3D12DxilLibraryDesc for
// D3D12_SUBOBJECT_DXIL_LIBRARY, and that record must stay alive until the state object has been
// created.
struct D3D12StateSubobject
{
  D3D12StateSubobjectType Type;
  const void* pDesc;
};

struct D3D12StateObjectConfig
{
  UINT Flags; // 4: allow state object additions
};

struct D3D12RootSignatureSubobject
{
  ID3D12RootSignature* pRootSignature;
};

struct D3D12ExportDesc
{
  LPCWSTR Name;
  LPCWSTR ExportToRename;
  UINT Flags;
};

struct D3D12DxilLibraryDesc
{
  D3D12_SHADER_BYTECODE DXILLibrary;
  UINT NumExports;
  const D3D12ExportDesc* pExports;
};

// pSubobjectToAssociate points at another entry of the same subobject array, tying it, for example
// a local root signature, to the named exports.
struct D3D12SubobjectToExportsAssociation
{
  const D3D12StateSubobject* pSubobjectToAssociate;
  UINT NumExports;
  const LPCWSTR* pExports;
};

struct D3D12RaytracingShaderConfig
{
  UINT MaxPayloadSizeInBytes;
  UINT MaxAttributeSizeInBytes;
};

struct D3D12RaytracingPipelineConfig
{
  UINT MaxTraceRecursionDepth;
};

// The hit group is exported under its own name; shader imports it does not use are left null.
struct D3D12HitGroupDesc
{
  LPCWSTR HitGroupExport;
  UINT Type; // 0: triangles
  LPCWSTR AnyHitShaderImport;
  LPCWSTR ClosestHitShaderImport;
  LPCWSTR IntersectionShaderImport;
};

struct D3D12StateObjectDesc
{
  UINT Type; // 3: ray-tracing pipeline
  UINT NumSubobjects;
  const D3D12StateSubobject* pSubobjects;
};

struct D3D12RaytracingGeometryTrianglesDesc
{
  D3D12_GPU_VIRTUAL_ADDRESS Transform3x4;
  DXGI_FORMAT IndexFormat;
  DXGI_FORMAT VertexFormat;
  UINT IndexCount;
  UINT VertexCount;
  D3D12_GPU_VIRTUAL_ADDRESS IndexBuffer;
  D3D12_GPU_VIRTUAL_ADDRESS VertexBufferStartAddress;
  UINT64 VertexBufferStrideInBytes;
};

struct D3D12RaytracingGeometryDesc
{
  UINT Type;  // 0: triangles
  UINT Flags; // 1 opaque, 2 no duplicate any-hit invocation
  D3D12RaytracingGeometryTrianglesDesc Triangles;
};
static_assert(sizeof(D3D12RaytracingGeometryDesc) == D3D12RaytracingGeometryDescSize);

// Read both by GetRaytracingAccelerationStructurePrebuildInfo and by
// BuildRaytracingAccelerationStructure, so the same inputs first give the sizes and then drive the
// build.
struct D3D12BuildRaytracingAccelerationStructureInputs
{
  UINT Type; // 0 top level, 1 bottom level
  UINT Flags;
  UINT NumDescs;
  UINT DescsLayout; // 0: array
  // Which member applies follows Type: a top level reads InstanceDescs as a GPU address, while a
  // bottom level reads pGeometryDescs as a CPU array of NumDescs entries.
  union
  {
    D3D12_GPU_VIRTUAL_ADDRESS InstanceDescs;
    const D3D12RaytracingGeometryDesc* pGeometryDescs;
  };
};

// Dest and Scratch have to point at GPU memory at least as large as the matching sizes from the
// prebuild info.
struct D3D12BuildRaytracingAccelerationStructureDesc
{
  D3D12_GPU_VIRTUAL_ADDRESS DestAccelerationStructureData;
  D3D12BuildRaytracingAccelerationStructureInputs Inputs;
  D3D12_GPU_VIRTUAL_ADDRESS SourceAccelerationStructureData;
  D3D12_GPU_VIRTUAL_ADDRESS ScratchAccelerationStructureData;
};

// ResultDataMaxSizeInBytes bounds the destination of a build and ScratchDataSizeInBytes its
// scratch memory; UpdateScratchDataSizeInBytes applies to updates instead.
struct D3D12RaytracingAccelerationStructurePrebuildInfo
{
  UINT64 ResultDataMaxSizeInBytes;
  UINT64 ScratchDataSizeInBytes;
  UINT64 UpdateScratchDataSizeInBytes;
};

struct D3D12GpuVirtualAddressRange
{
  D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
  UINT64 SizeInBytes;
};

struct D3D12GpuVirtualAddressRangeAndStride
{
  D3D12_GPU_VIRTUAL_ADDRESS StartAddress;
  UINT64 SizeInBytes;
  UINT64 StrideInBytes;
};

// Ray generation takes a single record, so its range has no stride, while the miss, hit group and
// callable tables are arrays whose entries lie StrideInBytes apart; Width, Height and Depth give
// the grid of rays.
struct D3D12DispatchRaysDesc
{
  D3D12GpuVirtualAddressRange RayGenerationShaderRecord;
  D3D12GpuVirtualAddressRangeAndStride MissShaderTable;
  D3D12GpuVirtualAddressRangeAndStride HitGroupTable;
  D3D12GpuVirtualAddressRangeAndStride CallableShaderTable;
  UINT Width;
  UINT Height;
  UINT Depth;
};

// ID3D12StateObject adds nothing to ID3D12Pageable.
struct D3D12StateObject : public ID3D12Pageable
{
};

// Identifiers are looked up by export name and point at D3D12ShaderIdentifierSize bytes held by
// the state object.
struct D3D12StateObjectProperties : public IUnknown
{
  virtual void* STDMETHODCALLTYPE GetShaderIdentifier(LPCWSTR exportName) = 0;
  virtual UINT64 STDMETHODCALLTYPE GetShaderStackSize(LPCWSTR exportName) = 0;
  virtual UINT64 STDMETHODCALLTYPE GetPipelineStackSize() = 0;
  virtual void STDMETHODCALLTYPE SetPipelineStackSize(UINT64 stackSize) = 0;
};

// ID3D12Device2 to ID3D12Device7 in order.
struct D3D12RaytracingDevice : public ID3D12Device1
{
  // ID3D12Device2
  virtual HRESULT STDMETHODCALLTYPE CreatePipelineState(const void*, REFIID, void**) = 0;
  // ID3D12Device3
  virtual HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void*, REFIID, void**) = 0;
  // Each placeholder keeps a vtable slot: dropping or reordering one would shift every later
  // method, so a call to CreateStateObject or AddToStateObject would reach the wrong function.
  virtual HRESULT STDMETHODCALLTYPE OpenExistingHeapFromFileMapping(HANDLE, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnqueueMakeResident(UINT, UINT, void* const*, ID3D12Fence*, UINT64) = 0;
  // ID3D12Device4
  virtual HRESULT STDMETHODCALLTYPE CreateCommandList1(UINT, UINT, UINT, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession(const void*, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCommittedResource1(const void*, UINT, const void*, UINT, const void*, void*,
                                                             REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateHeap1(const void*, void*, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateReservedResource1(const void*, UINT, const void*, void*, REFIID, void**) = 0;
  virtual void* STDMETHODCALLTYPE GetResourceAllocationInfo1(void*, UINT, UINT, const void*, void*) = 0;
  // ID3D12Device5
  virtual HRESULT STDMETHODCALLTYPE CreateLifetimeTracker(void*, REFIID, void**) = 0;
  virtual void STDMETHODCALLTYPE RemoveDevice() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateMetaCommands(UINT*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateMetaCommandParameters(REFGUID, UINT, UINT*, UINT*, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateMetaCommand(REFGUID, UINT, const void*, SIZE_T, REFIID, void**) = 0;
  // Typed, unlike the placeholders around it, because its argument is built from the records
  // above.
  virtual HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12StateObjectDesc* desc, REFIID riid,
                                                      void** stateObject) = 0;
  virtual void STDMETHODCALLTYPE
  GetRaytracingAccelerationStructurePrebuildInfo(const D3D12BuildRaytracingAccelerationStructureInputs* desc,
                                                 D3D12RaytracingAccelerationStructurePrebuildInfo* info) = 0;
  virtual UINT STDMETHODCALLTYPE CheckDriverMatchingIdentifier(UINT, const void*) = 0;
  // ID3D12Device6
  virtual HRESULT STDMETHODCALLTYPE SetBackgroundProcessingMode(UINT, UINT, HANDLE, BOOL*) = 0;
  // ID3D12Device7
  virtual HRESULT STDMETHODCALLTYPE AddToStateObject(const D3D12StateObjectDesc* addition,
                                                     D3D12StateObject* stateObjectToGrowFrom, REFIID riid,
                                                     void** newStateObject) = 0;
  // The last slot, so slots added after it would leave every method above in place.
  virtual HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession1(const void*, REFIID, void**) = 0;
};

// ID3D12GraphicsCommandList3 and 4 in order.
struct D3D12RaytracingCommandList : public ID3D12GraphicsCommandList2
{
  // ID3D12GraphicsCommandList3
  virtual void STDMETHODCALLTYPE SetProtectedResourceSession(void*) = 0;
  // ID3D12GraphicsCommandList4
  virtual void STDMETHODCALLTYPE BeginRenderPass(UINT, const void*, const void*, UINT) = 0;
  // The same slot rule holds here: BuildRaytracingAccelerationStructure, SetPipelineState1 and
  // DispatchRays are reached by their position after these placeholders.
  virtual void STDMETHODCALLTYPE EndRenderPass() = 0;
  virtual void STDMETHODCALLTYPE InitializeMetaCommand(void*, const void*, SIZE_T) = 0;
  virtual void STDMETHODCALLTYPE ExecuteMetaCommand(void*, const void*, SIZE_T) = 0;
  virtual void STDMETHODCALLTYPE
  BuildRaytracingAccelerationStructure(const D3D12BuildRaytracingAccelerationStructureDesc* desc,
                                       UINT numPostbuildInfoDescs, const void* postbuildInfoDescs) = 0;
  virtual void STDMETHODCALLTYPE EmitRaytracingAccelerationStructurePostbuildInfo(const void*, UINT,
                                                                                  const D3D12_GPU_VIRTUAL_ADDRESS*) = 0;
  virtual void STDMETHODCALLTYPE CopyRaytracingAccelerationStructure(D3D12_GPU_VIRTUAL_ADDRESS,
                                                                     D3D12_GPU_VIRTUAL_ADDRESS, UINT) = 0;
  // Binds a ray-tracing state object, separately from the pipeline state set by SetPipelineState.
  virtual void STDMETHODCALLTYPE SetPipelineState1(D3D12StateObject* stateObject) = 0;
  virtual void STDMETHODCALLTYPE DispatchRays(const D3D12DispatchRaysDesc* desc) = 0;
};

// Interface IDs for the declared interfaces, passed as the REFIID wherever one of them is created
// or queried.
extern const IID IID_D3D12StateObject;
extern const IID IID_D3D12StateObjectProperties;
extern const IID IID_D3D12GraphicsCommandList4;

} // namespace easel
