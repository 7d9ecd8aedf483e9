#pragma once

// SPIR-V of the test shaders, compiled and validated at build time.
// clang-format off
#include <cstdint>

#include "shaders/bindless.comp.inc"
#include "shaders/colorread.frag.inc"
#include "shaders/colorwrite.frag.inc"
#include "shaders/fill.comp.inc"
#include "shaders/trace.rchit.inc"
#include "shaders/trace.rgen.inc"
#include "shaders/trace.rmiss.inc"
#include "shaders/triangle.frag.inc"
#include "shaders/triangle.vert.inc"
// clang-format on
