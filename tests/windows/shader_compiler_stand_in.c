/* An empty DLL that stands in for the DirectX Shader Compiler's dxil.dll and dxcompiler.dll beside the program in the
   game run: Debian builds no Windows DirectX Shader Compiler, the renderer loads both at set-up, and its Vulkan path
   calls neither. */
int vesk_shader_compiler_stand_in;
