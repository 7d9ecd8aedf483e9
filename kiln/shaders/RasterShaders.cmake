# The raster shaders: the ubershader's stages (its pixel stage also multisampled and reading the target) and the post-blend noise programs. spirv-opt merges early returns,
# inlines, rewrites to SSA and unrolls, so the programs stay call-free and loop-free and keep plain specialisation
# constants. Entries marked "interface" keep their unused inputs, so that they match the ubershader's vertex stage.
set(KILN_RASTER_SHADERS
  "RasterVS|RasterVS.vert|VSMain|"
  "RasterPS|RasterPS.frag|PSMain|"
  "RasterPSMS|RasterPS.frag|PSMain|MULTISAMPLE"
  "RasterPSDR|RasterPS.frag|PSMain|DEST_READ"
  "PostBlendNoiseAddPS|PostBlendNoise.frag|PSMain|NOISE_ADD|interface"
  "PostBlendNoiseSubtractPS|PostBlendNoise.frag|PSMain|NOISE_SUBTRACT|interface"
  "PostBlendNoiseSubtractNegativePS|PostBlendNoise.frag|PSMain|NOISE_SUBTRACT_NEGATIVE|interface"
)
kiln_compile_shaders("raster shader"
  ENTRIES ${KILN_RASTER_SHADERS}
  OPTIMIZE --merge-return --inline-entry-points-exhaustive --eliminate-local-single-store --ssa-rewrite
           --eliminate-dead-code-aggressive --loop-unroll --strip-debug
  INTERFACE_OPTIMIZE --merge-return --inline-entry-points-exhaustive --eliminate-local-single-store --ssa-rewrite
                     --loop-unroll --strip-debug
  DEPENDS ${glsl_dir}/Common.glsl ${glsl_dir}/RasterRecords.glsl ${glsl_dir}/TexelDecode.glsl)
