#pragma once

#include "kiln/inspector/DrawCallPresetEditor.h"
#include "kiln/inspector/LightsPresetEditor.h"
#include "kiln/inspector/MaterialPresetEditor.h"
#include "kiln/inspector/ScenePresetEditor.h"

namespace Kiln
{
struct DrawCall;
struct State;
struct Workload;

// The editors of the four preset kinds, for the state's libraries.
struct PresetEditors
{
  DrawCallPresetEditor drawCalls;
  MaterialPresetEditor materials;
  ScenePresetEditor scenes;
  LightsPresetEditor lights;
};

// Inside the Game editor's tab bar: the "Presets" tab with the material, scene and lights editors. Changes that
// alter what a frame matches clear the matches or refresh the material copies.
void inspectPresets(PresetEditors& editors, State& state, const LightView& view);
// The "Draw call library" window (collapsed at first) with the draw-call presets' editor.
void inspectDrawCallLibrary(PresetEditors& editors, State& state);

// The frame debugger's picked call becomes the template of the next new draw-call preset, every test selected.
void createDrawCallPreset(PresetEditors& editors, const DrawCall& call, const Workload& workload);
} // namespace Kiln
