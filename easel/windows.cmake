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
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Raytracing.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Resources.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Resources.h
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12SwapChain.cpp
  ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12SwapChain.h
)
target_include_directories(easel_d3d12 PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(easel_d3d12 PRIVATE WIDL_EXPLICIT_AGGREGATE_RETURNS)
target_compile_options(easel_d3d12 PRIVATE -Wall -Wextra)
target_link_libraries(easel_d3d12 PUBLIC d3d12 dxgi dxguid vesk_common_win32)


# The Vulkan back end's Windows compile: the platform-neutral Vulkan headers and volk's source of the host system,
# reached through links so no other host header can leak into the cross build.
set(VESK_WIN_VULKAN_INCLUDE ${CMAKE_BINARY_DIR}/vulkan-include)
if(EXISTS /usr/include/vulkan/vulkan.h AND EXISTS /usr/include/volk.c)
  file(MAKE_DIRECTORY ${VESK_WIN_VULKAN_INCLUDE})
  foreach(entry vulkan vk_video volk.h volk.c)
    if(EXISTS /usr/include/${entry})
      file(CREATE_LINK /usr/include/${entry} ${VESK_WIN_VULKAN_INCLUDE}/${entry} SYMBOLIC)
    endif()
  endforeach()
  add_library(easel_vulkan_win32 STATIC
    ${VESK_WIN_VULKAN_INCLUDE}/volk.c
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanCommandList.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanCommandQueue.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanCommon.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanDescriptorSet.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanDevice.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanFramebuffer.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanInterface.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanMemoryAllocator.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanPipeline.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanResources.cpp
    ${CMAKE_SOURCE_DIR}/easel/vulkan/VulkanSwapChain.cpp
  )
  target_include_directories(easel_vulkan_win32 PRIVATE ${CMAKE_SOURCE_DIR})
  target_include_directories(easel_vulkan_win32 SYSTEM PRIVATE ${VESK_WIN_VULKAN_INCLUDE})
  target_compile_definitions(easel_vulkan_win32 PRIVATE VK_NO_PROTOTYPES VK_USE_PLATFORM_WIN32_KHR)
  target_compile_options(easel_vulkan_win32 PRIVATE -Wno-missing-field-initializers)
endif()

# The probe links both back ends, so the cross build checks the link of each.
add_executable(easel_probe ${CMAKE_SOURCE_DIR}/easel/d3d12/D3D12Probe.cpp)
target_link_libraries(easel_probe PRIVATE easel_d3d12 $<TARGET_NAME_IF_EXISTS:easel_vulkan_win32>)
target_link_options(easel_probe PRIVATE -static-libgcc -static-libstdc++)
