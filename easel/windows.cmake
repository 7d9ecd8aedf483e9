# Direct3D 12 back end of the render interface with the interface sources it needs, cross compiled as a check;
# the probe executable makes sure it links.
add_library(easel_d3d12 STATIC
  ${CMAKE_SOURCE_DIR}/easel/AdapterChoice.cpp
  ${CMAKE_SOURCE_DIR}/easel/DescriptorHeapAllocator.cpp
  ${CMAKE_SOURCE_DIR}/easel/MemoryBlockAllocator.cpp
  ${CMAKE_SOURCE_DIR}/easel/RenderCommon.cpp
  ${CMAKE_SOURCE_DIR}/easel/RenderFormat.cpp
  ${CMAKE_SOURCE_DIR}/easel/RenderInterface.cpp
  ${CMAKE_SOURCE_DIR}/easel/RenderRaytracing.cpp
  ${CMAKE_SOURCE_DIR}/easel/ResourceEncodings.cpp
  ${CMAKE_SOURCE_DIR}/easel/ResourceStateTables.cpp
  ${CMAKE_SOURCE_DIR}/easel/RootParameterLayout.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12CommandList.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12CommandList.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12CommandQueue.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12CommandQueue.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Common.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Common.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12DescriptorSet.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12DescriptorSet.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Device.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Device.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Framebuffer.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Framebuffer.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Interface.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Interface.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12MemoryAllocator.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12MemoryAllocator.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Pipeline.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Pipeline.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Resources.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Resources.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12SwapChain.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12SwapChain.h
)
target_include_directories(easel_d3d12 PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(easel_d3d12 PRIVATE WIDL_EXPLICIT_AGGREGATE_RETURNS)
target_compile_options(easel_d3d12 PRIVATE -Wall -Wextra)
target_link_libraries(easel_d3d12 PUBLIC d3d12 dxgi dxguid)

add_executable(easel_d3d12_probe ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Probe.cpp)
target_link_libraries(easel_d3d12_probe PRIVATE easel_d3d12)
target_link_options(easel_d3d12_probe PRIVATE -static-libgcc -static-libstdc++)
