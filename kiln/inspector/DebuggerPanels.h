// The panels of the Debugger tab, drawn by DebuggerInspector::inspect, and the texts they show.
#pragma once

#include "kiln/inspector/DebuggerInspector.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Kiln
{
struct FixedRect;
struct FramebufferPair;
struct GameCall;
struct LightList;
struct MatrixGroup;
struct RSPViewport;
struct WorkloadMessage;

// One drawing of the Debugger tab.
struct DebuggerFrame
{
  DebuggerInspector& debugger;
  Workload& workload;
  const DebuggerSources& sources;
  CallIndices& presetCall;
  bool createPreset = false;
};

// A line of text at an indentation depth below its panel.
struct TextLine
{
  int depth = 0;
  std::string text;

  bool operator==(const TextLine&) const = default;
};

void drawTextLines(const std::vector<TextLine>& lines);

// The N64 SDK's names of image formats, pixel sizes and tile addressing modes; "Unknown (%d)" for other values.
std::string imageFormatName(uint32_t fmt);
std::string pixelSizeName(uint32_t siz);
std::string tileAddressingName(uint32_t mode);
// The name of a change bit of a recorded call.
std::string drawChangeName(uint32_t bit);
// "0x%08X (POS %u ROT %u ...)": a matrix group's id and interpolation settings.
std::string matrixGroupText(const MatrixGroup& group);
// The viewport's rectangle in 10.2 fixed point, from its scale, translation and clip ratios.
FixedRect viewportRect(const RSPViewport& viewport, const std::array<int16_t, 4>& clipRatios);

// Writes a dump to the path chosen in a save dialog (nothing on cancel: an empty path); a failed write is reported on
// standard error.
void saveDump(const std::filesystem::path& path, const void* data, size_t size);

// A file's path inside a pack's folder, with forward slashes; empty when the file lies outside it.
std::string packRelativePath(const std::filesystem::path& pack, const std::filesystem::path& file);

// The VI panel's lines.
std::vector<TextLine> viLines(const std::array<uint32_t, 14>& vi);
// A projection's "Lights": its scene lights in order.
std::vector<TextLine> projectionLightLines(const LightList& lights);

// How the renderer emulates the blender of an other mode, as the debugger explains it.
struct DebuggerBlenderAnalysis
{
  int cyclesUsed = 0;
  int cyclesComputed = 0;
  bool simpleEmulation = true;
  int approximation = 0;
  bool passthrough[2] = {false, false};
  bool numeratorOverflow[2] = {false, false};
  bool usesFramebuffer[2] = {false, false};
};

DebuggerBlenderAnalysis analyseBlenderForDebugger(uint32_t otherModeL, uint32_t otherModeH);
// The contents of the "Other mode low", "Other mode high" and "Geometry mode" nodes.
std::vector<TextLine> otherModeLowLines(uint32_t otherModeL, uint32_t otherModeH);
std::vector<TextLine> otherModeHighLines(uint32_t otherModeH);
std::vector<TextLine> geometryModeLines(uint32_t geometryMode, uint32_t cullMask, uint32_t smoothMask);
// The constant colours and scissor of a call; the fill colour follows the pair's colour pixel size.
std::vector<TextLine> constantLines(const GameCall& call, uint8_t colorPixelSize);

// "VI", "Warnings", "S2D Commands", "Fog", "Lights", "LookAt" and "Modify".
void drawFramePanels(DebuggerFrame& frame);
// A click on a warning: the tree opens at the load operation, texture tile or call it names.
void revealWarning(DebuggerInspector& debugger, Workload& workload, const WorkloadMessage& warning);
// One header per framebuffer pair, with its projections and calls.
void drawFramebufferTree(DebuggerFrame& frame);
// The contents of an open call header: details, then the render state.
void drawCallDetails(DebuggerFrame& frame, const CallIndices& indices);
void drawCallRenderState(const FramebufferPair& pair, const GameCall& call);
} // namespace Kiln
