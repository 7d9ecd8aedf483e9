// Widescreen cull planes and the world's far plane: the hooks of the game's View_ComputeCullPlanes and
// View_SetFrustum.
#pragma once

#include "xrt/recomp.h"

#include <atomic>
#include <cstdint>

namespace vesk::gfx_settings
{

// The aspect the game is drawn at (-1 to follow the window), written by the graphics settings, and
// the window's aspect, written by the window; read by the cull hook on the game thread. Both belong to the
// process: the window and the settings set them before any renderer exists.
void set_live_aspect(float aspect);
float live_aspect();
void set_window_aspect(float aspect);

// The horizontal widening of the view: the aspect over 4:3, at least 1.
float widescreen_factor();

} // namespace vesk::gfx_settings

namespace vesk::widescreen
{

// The cull hook ran within the last five game frames (the 3D view is being drawn).
bool cull_view_recent();

// The hooks' state and the aspects back to the start (the verbose frustum log's limit, read once from the
// environment, stays).
void reset();

} // namespace vesk::widescreen

namespace vesk::dd
{

// The far value to use for one View_SetFrustum call, counted.
float frustum_far(std::uint8_t* rdram, float far);
// min(max(18000, g), factor x g) for the world's far plane g; other far values unchanged.
float scale_far_plane(std::uint8_t* rdram, float far);

} // namespace vesk::dd

extern "C"
{
  bool vesk_widen_cull_planes(std::uint8_t* rdram, xrt_context* ctx);
  bool vesk_view_set_frustum(std::uint8_t* rdram, xrt_context* ctx);
}
