/*
 * Declares, for Windows builds only, the compiler's class and interface IDs and the COM interfaces
 * the run-time compiler calls through. CreateInstanceProc matches the exported factory: given a
 * class ID and an interface ID, it fills object with the requested interface. From there,
 * IDxcUtils wraps source bytes in a blob, and IDxcCompiler compiles it or IDxcLinker links
 * registered libraries. Each of these yields an IDxcOperationResult, from which the status, the
 * output blob and the error text are read. Every call goes through a vtable, so the order of
 * declaration decides which function a call reaches.
 */
#pragma once

// The parts of the DirectX Shader Compiler's COM interface that the run-time compiler calls, declared after the
// compiler's public API (dxcompiler.dll exports DxcCreateInstance). Methods past the last one used are left out;
// the ones before it keep their vtable places.
#if defined(_WIN32)

#include <unknwn.h>
#include <windows.h>

namespace Kiln::Dxc
{

// {73E22D93-E6CE-47F3-B5BF-F0664F39C1B0}
constexpr GUID CLSID_DxcCompiler = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
// {8C210BF3-011F-4422-8D70-6F9ACB8DB617}
constexpr GUID IID_IDxcCompiler = {0x8c210bf3, 0x011f, 0x4422, {0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17}};
// {6245D6AF-66E0-48FD-80B4-4D271796748C}
constexpr GUID CLSID_DxcUtils = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};
// {4605C4CB-2019-492A-ADA4-65F20BB7D67F}
constexpr GUID IID_IDxcUtils = {0x4605c4cb, 0x2019, 0x492a, {0xad, 0xa4, 0x65, 0xf2, 0x0b, 0xb7, 0xd6, 0x7f}};
// {EF6A8087-B0EA-4D56-9E45-D07E1A8B7806}
constexpr GUID CLSID_DxcLinker = {0xef6a8087, 0xb0ea, 0x4d56, {0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06}};
// {F1B5BE2A-62DD-4327-A1C2-42AC1E1E78E6}
constexpr GUID IID_IDxcLinker = {0xf1b5be2a, 0x62dd, 0x4327, {0xa1, 0xc2, 0x42, 0xac, 0x1e, 0x1e, 0x78, 0xe6}};

using CreateInstanceProc = HRESULT(WINAPI*)(REFCLSID clsid, REFIID iid, LPVOID* object);

// One macro for Compile; defines points to an array of these that is defineCount long.
struct DxcDefine
{
  LPCWSTR Name;
  LPCWSTR Value;
};

// Every interface derives from IUnknown, so its own methods come after QueryInterface, AddRef and
// Release in the vtable. Reordering or inserting a method here shifts every slot after it.
struct IDxcBlob : public IUnknown
{
  virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

struct IDxcBlobEncoding : public IDxcBlob
{
  virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* known, UINT32* codePage) = 0;
};

struct IDxcOperationResult : public IUnknown
{
  // status receives the operation's own outcome, which is separate from the HRESULT of this call.
  // GetResult and GetErrorBuffer then hand out the output and the diagnostics as blobs.
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** errors) = 0;
};

struct IDxcIncludeHandler : public IUnknown
{
  virtual HRESULT STDMETHODCALLTYPE LoadSource(LPCWSTR fileName, IDxcBlob** includeSource) = 0;
};

struct IDxcCompiler : public IUnknown
{
  virtual HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* source, LPCWSTR sourceName, LPCWSTR entryPoint,
                                            LPCWSTR targetProfile, LPCWSTR* arguments, UINT32 argumentCount,
                                            const DxcDefine* defines, UINT32 defineCount,
                                            IDxcIncludeHandler* includeHandler, IDxcOperationResult** result) = 0;
};

struct IDxcUtils : public IUnknown
{
  virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* blob, UINT32 offset, UINT32 length,
                                                       IDxcBlob** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32 codePage,
                                                         IDxcBlobEncoding** result) = 0;
};

struct IDxcLinker : public IUnknown
{
  virtual HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR libraryName, IDxcBlob* library) = 0;
  virtual HRESULT STDMETHODCALLTYPE Link(LPCWSTR entryName, LPCWSTR targetProfile, const LPCWSTR* libraryNames,
                                         UINT32 libraryCount, const LPCWSTR* arguments, UINT32 argumentCount,
                                         IDxcOperationResult** result) = 0;
};

} // namespace Kiln::Dxc

#endif
