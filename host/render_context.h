// The renderer context that the runtime's Gfx Thread drives: it owns the one Kiln renderer, turns the
// graphics settings into Kiln's user configuration and hands every graphics task and screen update on.
#pragma once

#include "ultraos/renderer_context.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

union SDL_Event;

namespace Kiln
{
class Renderer;
struct UserConfiguration;
} // namespace Kiln

namespace vesk
{
struct GfxSettings;
}

namespace vesk::gfx_settings
{
struct Snapshot;
}

namespace vesk::gfx
{

// The factory registered with the runtime (Gfx Thread).
std::unique_ptr<ultraos::renderer::RendererContext>
create_render_context(std::uint8_t* rdram, ultraos::WindowHandle window, bool developer_mode);

// Starts making the renderer's device and first pipelines for the graphics settings while the host starts; the
// renderer's set-up takes them over.
void prepare_renderer();

// Has the driver compile one of the renderer's draw states ("--prepare-draw-state"), on a device of its own, for
// the graphics settings: 0, or 1 with the reason on standard error.
int prepare_draw_state(const std::string& line);

// The renderer's data folder (its draw-state list, configuration and window layout); empty when it has none.
std::filesystem::path renderer_data_folder();

// Whether a renderer is set up and its context has not shut down.
bool renderer_live();

// Fills the user configuration from the graphics settings; logs the settings when they changed.
void apply_gfx_settings(const GfxSettings& settings, Kiln::UserConfiguration& config);

// Applies the settings a configuration update carries (gfx_settings::post): false when it carries none or none newer
// than `applied`, the settings as last applied, which is updated when work was done.
bool update_config(Kiln::Renderer& renderer, gfx_settings::Snapshot& applied,
                   const ultraos::renderer::GraphicsConfig& new_config);

// Alt+Enter (main thread): flips the full-screen setting once the renderer exists and posts the settings.
void toggle_fullscreen();

// Main thread, every window event: offered to the renderer's overlays (the menu first, then the inspector) and its
// hotkeys, or to the menu alone while no renderer is set up (before set-up and once it ends). True when one took it;
// the game must not see it.
bool offer_event(const SDL_Event& event);

// Kiln's set-up result as the runtime's (above 4 becomes 4) and Kiln's API index as the runtime's value.
ultraos::renderer::SetupResult to_setup_result(std::uint32_t result);
ultraos::renderer::GraphicsApi to_graphics_api(std::uint32_t api_index);
// "D3D12", "Vulkan", "Metal", "Automatic" for Kiln's indices 0 to 3, "?" otherwise.
const char* graphics_api_name(std::uint32_t api_index);
// Kiln's API index for the --api option text: exactly "d3d12" 0, "vulkan" 1, "metal" 2, anything else 3.
std::uint32_t api_index_of_option(std::string_view api);

// Whether graphics task n sleeps under VESK_DL_STALL_EVERY = every (values below 2 read as 1): every task
// for 1, the tasks 3, 3 + every, ... for 4 or more, else the multiples of every.
bool task_stalls(std::uint64_t n, int every);

// Whether the option-driven Kiln dump takes game frame f: --dump-dir set and either --kiln-dump-every N
// (N >= 1) divides f or f is one of the comma-separated numbers of --kiln-dump-frames.
bool kiln_dump_wanted(std::uint64_t frame);

} // namespace vesk::gfx
