# The raster stages with the description's words as specialisation constants, the modules that specialised raster
# shaders start from: smooth and flat colour, single-sampled, multisampled and reading the target. Besides inlining
# and SSA, the passes split the local record of the words into scalars and fold the reads of its members, so that
# branches on the words reach the specialiser as branches on the constants themselves; loops are unrolled.
set(KILN_SPECIALISABLE_RASTER_SHADERS
  "RasterSpecVS|RasterVS.vert|VSMain|SPECIALIZED,SMOOTH_ONLY"
  "RasterSpecFlatVS|RasterVS.vert|VSMain|SPECIALIZED"
  "RasterSpecPS|RasterPS.frag|PSMain|SPECIALIZED,SMOOTH_ONLY"
  "RasterSpecPSMS|RasterPS.frag|PSMain|SPECIALIZED,SMOOTH_ONLY,MULTISAMPLE"
  "RasterSpecFlatPS|RasterPS.frag|PSMain|SPECIALIZED"
  "RasterSpecFlatPSMS|RasterPS.frag|PSMain|SPECIALIZED,MULTISAMPLE"
  "RasterSpecPSDR|RasterPS.frag|PSMain|SPECIALIZED,SMOOTH_ONLY,DEST_READ"
  "RasterSpecFlatPSDR|RasterPS.frag|PSMain|SPECIALIZED,DEST_READ"
)
kiln_compile_shaders("specialisable raster shader"
  ENTRIES ${KILN_SPECIALISABLE_RASTER_SHADERS}
  OPTIMIZE --merge-return --inline-entry-points-exhaustive --scalar-replacement=0 --eliminate-local-single-store
           --ssa-rewrite --simplify-instructions --eliminate-dead-code-aggressive --loop-unroll --strip-debug
  DEPENDS ${glsl_dir}/Common.glsl ${glsl_dir}/RasterRecords.glsl ${glsl_dir}/TexelDecode.glsl)
