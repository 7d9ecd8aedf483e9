/*
 * Draws the lights preset editor: a list of presets and their lights, a panel for the selected
 * light, and markers and gizmos on ImGui's background draw list over the game image. LightView
 * holds a view and a projection matrix with the viewport's rectangle in window pixels and projects
 * world points into it; fromGame takes the first perspective projection among the workload's
 * framebuffer pairs, and an enabled debugger camera replaces its matrices. The selection is a
 * preset name plus a light name shared by inspectLights, which draws the list and markers, and
 * inspectSelectedLight, which edits fields and drags the gizmo. A marker click sets skipGizmo, and
 * the drag fields last across frames until the mouse button is released.
 */
#include "kiln/inspector/LightsPresetEditor.h"

#include "kiln/base/records/Workload.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/PresetFieldEditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>
#include <imgui.h>

namespace Kiln
{
namespace
{
ImU32 colorOf(const glm::vec3& rgb, float alpha)
{
  return ImGui::ColorConvertFloat4ToU32(ImVec4(rgb.x, rgb.y, rgb.z, alpha));
}

glm::vec3 vec3Of(const float v[3])
{
  return {v[0], v[1], v[2]};
}

// The diffuse colour at unit length, the markers' colour.
glm::vec3 markerColor(const Light& light)
{
  // Example: a diffuse colour of (2, 0, 0) gives (1, 0, 0); black, whose length is 0, gives white
  // instead of dividing by zero.
  const glm::vec3 color = vec3Of(light.diffuseColor);
  const float length = glm::length(color);
  return length > 0.0f ? color / length : glm::vec3(1.0f);
}

// A circle in the world around centre, facing normal, drawn as a projected polyline.
void worldCircle(ImDrawList* list, const LightView& view, const glm::vec3& centre, const glm::vec3& normal,
                 float radius, ImU32 color)
{
  const float length = glm::length(normal);
  // A zero normal or a non-positive radius draws nothing.
  if (length <= 0.0f || radius <= 0.0f)
  {
    return;
  }
  const glm::vec3 n = normal / length;
  // The helper is kept away from the normal's direction so that the cross product cannot vanish; u
  // and v then span the circle's plane.
  const glm::vec3 helper = std::fabs(n.y) < 0.9f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
  const glm::vec3 u = glm::normalize(glm::cross(n, helper));
  const glm::vec3 v = glm::cross(n, u);
  constexpr int Segments = 32;
  ImVec2 points[Segments];
  for (int i = 0; i < Segments; i++)
  {
    const float a = 6.2831853f * float(i) / float(Segments);
    glm::vec2 screen;
    // One point behind the eye drops the whole circle rather than drawing a polyline with missing
    // points.
    if (!view.project(centre + radius * (std::cos(a) * u + std::sin(a) * v), screen))
    {
      return;
    }
    points[i] = ImVec2(screen.x, screen.y);
  }
  list->AddPolyline(points, Segments, color, ImDrawFlags_Closed, 1.0f);
}

// The 20 circles of a spot cone for a cosine.
void cone(ImDrawList* list, const LightView& view, const Light& light, float cosine, ImU32 color)
{
  const glm::vec3 position = vec3Of(light.position);
  const glm::vec3 direction = vec3Of(light.direction);
  // The clamp keeps acos in its domain; cones are drawn only for negative cosines, so -cosine is
  // positive and the half-angle is under 90 degrees. Example: cosine -0.5 gives acos(0.5) = 60
  // degrees and a spread of about 1.73 per unit along the axis.
  const float spread = std::tan(std::acos(-std::clamp(cosine, -1.0f, 1.0f)));
  for (int i = 0; i < 20; i++)
  {
    // Both the step along the axis and the radius scale with the direction's length, so the cone's
    // angle does not depend on it; the first circle has radius 0 and draws nothing.
    worldCircle(list, view, position + 0.15f * float(i) * direction, direction,
                float(i) * 0.15f * glm::length(direction) * spread, color);
  }
}

// Adds one to the decimal number at the name's end with carry: "lamp09" becomes "lamp10" and "x99"
// becomes "x100"; a name with no trailing digit is left alone and false is returned.
bool incrementTrailingNumber(std::string& name)
{
  size_t first = name.size();
  while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9')
  {
    first--;
  }
  if (first == name.size())
  {
    return false;
  }
  size_t i = name.size();
  while (i > first)
  {
    i--;
    if (name[i] != '9')
    {
      name[i]++;
      return true;
    }
    name[i] = '0';
  }
  // Every digit was 9 and is now 0, so a leading 1 is inserted.
  name.insert(first, 1, '1');
  return true;
}
} // namespace

LightView LightView::fromMatrices(const glm::mat4& view, const glm::mat4& projection, const glm::vec4& ndcRect)
{
  LightView lightView;
  // Invalid when the projection is all zero or the rectangle has no width or height; the matrices
  // are stored either way.
  lightView.valid = projection != glm::mat4(0.0f) && ndcRect.z != 0.0f && ndcRect.w != 0.0f;
  lightView.view = view;
  lightView.projection = projection;
  lightView.ndcRect = ndcRect;
  // With a singular view, origin and direction keep their defaults.
  if (glm::determinant(view) == 0.0f)
  {
    return lightView;
  }
  const glm::mat4 inverse = glm::inverse(view);
  // The camera's -Z axis with w = 0, so translation is ignored; origin is the view-space origin
  // taken back to world space.
  const glm::vec4 forward = inverse * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
  lightView.origin = glm::vec3(inverse * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  if (glm::length(glm::vec3(forward)) > 0.0f)
  {
    lightView.direction = glm::normalize(glm::vec3(forward));
  }
  return lightView;
}

LightView LightView::fromGame(const Workload& workload, const DebuggerCamera& camera, const glm::vec4& gameImage,
                              float horizontalStretch, const glm::vec2& fbSize)
{
  const DrawData& data = workload.drawData;
  const Projection* perspective = nullptr;
  // Bounded by both the count and the array's size, and the outer loop stops once a projection is
  // found.
  for (uint32_t p = 0; p < std::min<size_t>(workload.fbPairCount, workload.fbPairs.size()) && !perspective; p++)
  {
    const FramebufferPair& pair = workload.fbPairs[p];
    for (uint32_t j = 0; j < std::min<size_t>(pair.projectionCount, pair.projections.size()); j++)
    {
      const Projection& projection = pair.projections[j];
      const uint32_t t = projection.transformIndex;
      // The transform index must fall inside all three arrays before any of them is read.
      if (projection.type == ProjectionType::Perspective && t < data.rspViewports.size() &&
          t < data.viewTransforms.size() && t < data.projTransforms.size())
      {
        perspective = &projection;
        break;
      }
    }
  }
  glm::vec4 rect = gameImage;
  glm::mat4 view(1.0f);
  glm::mat4 projection(0.0f);
  // Without a usable perspective projection the matrix stays zero and the view is invalid, unless
  // the camera below replaces it.
  if (perspective != nullptr && fbSize.x > 0.0f && fbSize.y > 0.0f && horizontalStretch > 0.0f)
  {
    // The viewport's framebuffer pixels, placed in the game image.
    const uint32_t t = perspective->transformIndex;
    const RSPViewport& viewport = data.rspViewports[t];
    // Window pixels per framebuffer pixel. Example: an image 640 wide over a framebuffer 320 wide
    // with stretch 1 gives 2.
    const glm::vec2 perPixel = {gameImage.z / (fbSize.x * horizontalStretch), gameImage.w / fbSize.y};
    const glm::vec2 centre = {gameImage.x + 0.5f * gameImage.z, gameImage.y + 0.5f * gameImage.w};
    const glm::vec2 corner = {viewport.translate[0] - viewport.scale[0], viewport.translate[1] - viewport.scale[1]};
    // Example: a 320x240 framebuffer shown at (0, 0, 640, 480) has centre (320, 240); a viewport
    // with translate 160 and scale 160 has corner x 0, so left = 320 + (0 - 160) * 2 = 0.
    const glm::vec2 topLeft = centre + (corner - 0.5f * fbSize) * perPixel;
    const glm::vec2 size = 2.0f * glm::vec2(viewport.scale[0], viewport.scale[1]) * perPixel;
    rect = {topLeft.x, topLeft.y, size.x, size.y};
    view = data.viewTransforms[t];
    projection = data.projTransforms[t];
  }
  // The camera swaps the matrices but keeps the rectangle taken from the game.
  if (camera.enabled)
  {
    view = camera.viewMatrix;
    projection = camera.projMatrix;
  }
  return fromMatrices(view, projection, rect);
}

bool LightView::project(const glm::vec3& point, glm::vec2& screen, float* pixelsPerUnit) const
{
  const glm::vec4 clip = projection * (view * glm::vec4(point, 1.0f));
  // A point with w at or behind the eye plane has no screen position; screen is left unchanged on
  // false.
  if (!valid || clip.w <= 0.0f)
  {
    return false;
  }
  // NDC x from -1..1 maps onto left..right; y is flipped because window y grows downward. Example:
  // clip x/w = 0 lands at the rectangle's horizontal centre.
  screen = {ndcRect.x + (clip.x / clip.w * 0.5f + 0.5f) * ndcRect.z,
            ndcRect.y + (0.5f - clip.y / clip.w * 0.5f) * ndcRect.w};
  // Pixels per world unit at that depth from the projection's vertical scale. Example: height 480,
  // m[1][1] = 1 and w = 10 give 24.
  if (pixelsPerUnit != nullptr)
  {
    *pixelsPerUnit = 0.5f * std::fabs(ndcRect.w * projection[1][1]) / clip.w;
  }
  return true;
}

std::string makeUniqueLightName(const std::map<std::string, PresetLights::LightEntry>& lights,
                                const std::string& baseName)
{
  std::string name = baseName;
  // A trailing number is counted up until free, so "point_00" with point_01 taken yields point_02;
  // other names try "_000", "_001" and so on.
  if (incrementTrailingNumber(name))
  {
    while (lights.count(name) != 0)
    {
      incrementTrailingNumber(name);
    }
    return name;
  }
  for (uint32_t counter = 0;; counter++)
  {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "_%03u", counter);
    name = baseName + suffix;
    if (lights.count(name) == 0)
    {
      return name;
    }
  }
}

void LightsPresetEditor::translationControl(Light& light, const LightView& view)
{
  // Releasing the button ends a drag wherever the cursor is.
  if (dragAxis >= 0 && !view.mouseDown)
  {
    dragAxis = -1;
  }
  const float axisLengthSquared = glm::dot(dragAxisPixels, dragAxisPixels);
  if (dragAxis >= 0 && axisLengthSquared > 0.0f)
  {
    // The cursor's movement is projected onto the axis's screen direction. Example: 2 pixels per
    // unit along x and a 10 pixel move along it give 10 * 2 / 4 = 5 units.
    light.position[dragAxis] =
        dragPosition[dragAxis] + glm::dot(view.cursor - dragCursor, dragAxisPixels) / axisLengthSquared;
  }
  const glm::vec3 position = vec3Of(light.position);
  glm::vec2 centre;
  float pixelsPerUnit = 0.0f;
  // Off screen or behind the eye no gizmo is drawn, though a running drag already moved the light
  // above.
  if (!view.project(position, centre, &pixelsPerUnit) || pixelsPerUnit <= 0.0f)
  {
    return;
  }
  constexpr float AxisPixels = 60.0f;
  constexpr float GrabPixels = 6.0f;
  // Axes stay 60 pixels long on screen whatever the light's distance.
  const float length = AxisPixels / pixelsPerUnit;
  ImDrawList* background = ImGui::GetBackgroundDrawList();
  for (int axis = 0; axis < 3; axis++)
  {
    glm::vec3 direction(0.0f);
    direction[axis] = 1.0f;
    glm::vec2 tip;
    if (!view.project(position + length * direction, tip))
    {
      continue;
    }
    // The cursor's distance to the axis's segment on screen.
    const glm::vec2 segment = tip - centre;
    const float segmentSquared = glm::dot(segment, segment);
    // along is clamped to 0..1, so the distance is to the segment, not to the whole line.
    const float along =
        segmentSquared > 0.0f ? std::clamp(glm::dot(view.cursor - centre, segment) / segmentSquared, 0.0f, 1.0f) : 0.0f;
    const bool hovered = glm::length(view.cursor - (centre + along * segment)) <= GrabPixels;
    // A drag starts only when none runs; the first hovered axis in x, y, z order wins because
    // dragAxis then blocks the rest.
    if (hovered && view.clicked && dragAxis < 0 && segmentSquared > 0.0f)
    {
      dragAxis = axis;
      dragCursor = view.cursor;
      dragPosition = position;
      // Pixels per world unit along this axis, fixed for the whole drag.
      dragAxisPixels = segment / length;
    }
    const bool active = dragAxis == axis || (dragAxis < 0 && hovered);
    // The axis's unit vector doubles as its colour: red x, green y, blue z.
    background->AddLine(ImVec2(centre.x, centre.y), ImVec2(tip.x, tip.y), colorOf(direction, active ? 1.0f : 0.7f),
                        active ? 5.0f : 3.0f);
  }
}

void LightsPresetEditor::inspectLights(PresetLights& preset, const std::string& presetName, const LightView& view)
{
  ImDrawList* background = ImGui::GetBackgroundDrawList();
  // Markers are 1% of the viewport's height in radius.
  const float markerPixels = 0.01f * std::fabs(view.ndcRect.w);
  for (auto& [name, entry] : preset.lights)
  {
    glm::vec2 screen;
    if (view.project(vec3Of(entry.light.position), screen))
    {
      const bool hit = glm::length(view.cursor - screen) <= markerPixels;
      // A marker click selects the light and sets skipGizmo, so the same click does not also start
      // an axis drag.
      if (hit && view.clicked)
      {
        selectedName = presetName;
        selectedLight = name;
        skipGizmo = true;
      }
      background->AddCircleFilled(ImVec2(screen.x, screen.y), markerPixels,
                                  colorOf(markerColor(entry.light), hit ? 1.0f : 0.5f));
    }
    // IDs are scoped by name, so each row's same-labelled widgets stay distinct.
    ImGui::PushID(name.c_str());
    ImGui::Checkbox("##enabled", &entry.enabled);
    ImGui::SameLine();
    const bool selected = presetName == selectedName && name == selectedLight;
    if (ImGui::Selectable(name.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick))
    {
      selectedName = presetName;
      selectedLight = name;
    }
    ImGui::PopID();
  }
  // Taken before the buttons, so Duplicate and Delete stay disabled in the frame that New selects
  // a light.
  const bool lightSelected = presetName == selectedName && preset.lights.count(selectedLight) != 0;
  if (ImGui::Button("New##light"))
  {
    PresetLights::LightEntry entry;
    Light& light = entry.light;
    // Placed 150 units from the view origin, opposite the view direction.
    const glm::vec3 position = view.origin - 150.0f * view.direction;
    light.position[0] = position.x;
    light.position[1] = position.y;
    light.position[2] = position.z;
    light.direction[1] = -1.0f;
    light.pointRadius = 15.0f;
    // The base ends in digits, so the first name tried is point_01 and point_00 itself is never
    // used.
    selectedLight = makeUniqueLightName(preset.lights, "point_00");
    selectedName = presetName;
    preset.lights.emplace(selectedLight, entry);
  }
  ImGui::BeginDisabled(!lightSelected);
  ImGui::SameLine();
  if (ImGui::Button("Duplicate##light") && lightSelected)
  {
    // Copied before emplace; the new name counts on from the selected one, so "lamp3" yields
    // "lamp4" when free.
    const PresetLights::LightEntry copy = preset.lights.at(selectedLight);
    selectedLight = makeUniqueLightName(preset.lights, selectedLight);
    preset.lights.emplace(selectedLight, copy);
  }
  ImGui::SameLine();
  if (ImGui::Button("Delete##light") && lightSelected)
  {
    // Clearing the selection makes inspectSelectedLight show nothing.
    preset.lights.erase(selectedLight);
    selectedLight.clear();
    selectedName.clear();
  }
  ImGui::EndDisabled();
}

bool LightsPresetEditor::inspectLibrary(LightsPresetLibrary& library, const LightView& view)
{
  bool changed = false;
  beginList(ListId);
  for (auto& [name, preset] : library.presets)
  {
    ImGui::PushID(name.c_str());
    changed |= ImGui::Checkbox("##enabled", &preset.enabled);
    ImGui::SameLine();
    // The header's text follows its arrow.
    const float nameEnd = ImGui::GetCursorScreenPos().x + ImGui::GetFontSize() +
                          3.0f * ImGui::GetStyle().FramePadding.x + ImGui::CalcTextSize(name.c_str(), nullptr, true).x;
    // AllowItemOverlap lets the row's actions, placed from nameEnd, sit on the header's line and
    // take clicks.
    const bool open = ImGui::CollapsingHeader(name.c_str(), ImGuiTreeNodeFlags_AllowItemOverlap);
    changed |= inspectRowActions(library, name, nameEnd);
    if (open)
    {
      ImGui::Indent();
      inspectLights(preset, name, view);
      ImGui::Unindent();
    }
    ImGui::PopID();
  }
  endList();
  // inspectLibraryActions is called before changed is tested, so the library's actions are drawn
  // every frame.
  return inspectLibraryActions(library, PresetLights()) || changed;
}

void LightsPresetEditor::inspectSelectedLight(LightsPresetLibrary& library, const LightView& view)
{
  // Resolved every frame; a selection whose preset or light is gone shows nothing.
  const auto preset = selectedName.empty() ? library.presets.end() : library.presets.find(selectedName);
  if (preset == library.presets.end() || selectedLight.empty() || preset->second.lights.count(selectedLight) == 0)
  {
    return;
  }
  auto& lights = preset->second.lights;
  // The name field shows at most 255 bytes of a name; only a text that differs from that renames.
  const std::string shown = selectedLight.substr(0, sizeof(lightNameBuffer) - 1);
  // The buffer is refilled only when the selection changes, so text being typed lasts across
  // frames.
  if (bufferLight != selectedLight)
  {
    // shown holds at most 255 bytes, so its terminator fits the 256-byte buffer.
    std::memcpy(lightNameBuffer, shown.c_str(), shown.size() + 1);
    bufferLight = selectedLight;
  }
  ImGui::InputText("Name", lightNameBuffer, sizeof(lightNameBuffer));
  const std::string typed = lightNameBuffer;
  // A name longer than 255 bytes shows cut short; left unedited it equals shown and is not
  // renamed.
  if (typed != shown)
  {
    if (lights.count(typed) != 0)
    {
      ImGui::TextUnformatted("That name is already being used.");
    }
    else if (typed.empty())
    {
      ImGui::TextUnformatted("Please enter a valid name.");
    }
    else
    {
      // extract and insert change the key in place, keeping the entry without copying it.
      auto node = lights.extract(selectedLight);
      node.key() = typed;
      lights.insert(std::move(node));
      selectedLight = typed;
      bufferLight = typed;
    }
  }
  Light& light = lights.at(selectedLight).light;
  ImGui::PushID((selectedName + selectedLight).c_str());
  editFields(lightFields(), light);
  // Keeps falloff at or below the maximum. Example: max 0.2 and falloff 0.5 leave falloff 0.2.
  light.spotFalloffCosine = std::min(light.spotFalloffCosine, light.spotMaxCosine);

  ImDrawList* background = ImGui::GetBackgroundDrawList();
  const glm::vec3 position = vec3Of(light.position);
  glm::vec2 centre;
  float pixelsPerUnit = 0.0f;
  const bool visible = view.project(position, centre, &pixelsPerUnit);
  // A marker clicked in inspectLights skips the gizmo for this one call.
  if (skipGizmo)
  {
    skipGizmo = false;
  }
  else
  {
    translationControl(light, view);
    // The direction marker shows when either cosine is below 1; cones are drawn only for negative
    // cosines.
    if (light.spotMaxCosine < 1.0f || light.spotFalloffCosine < 1.0f)
    {
      const glm::vec3 tip = position + vec3Of(light.direction);
      glm::vec2 tipScreen;
      float tipPixels = 0.0f;
      if (visible && view.project(tip, tipScreen, &tipPixels))
      {
        background->AddLine(ImVec2(centre.x, centre.y), ImVec2(tipScreen.x, tipScreen.y),
                            colorOf({0.6f, 0.75f, 0.9f}, 1.0f), 5.0f);
        background->AddCircleFilled(ImVec2(tipScreen.x, tipScreen.y), 0.01f * std::fabs(view.ndcRect.w),
                                    colorOf({0.9f, 0.75f, 0.6f}, 1.0f));
      }
      if (light.spotMaxCosine < 0.0f)
      {
        cone(background, view, light, light.spotMaxCosine, colorOf({1.0f, 0.6f, 0.6f}, 1.0f));
      }
      if (light.spotFalloffCosine < 0.0f)
      {
        cone(background, view, light, light.spotFalloffCosine, colorOf({0.6f, 1.0f, 0.6f}, 1.0f));
      }
    }
  }
  if (visible)
  {
    const glm::vec3 color = markerColor(light);
    const std::pair<float, float> spheres[] = {
        {light.attenuationRadius, 1.0f}, {light.pointRadius, 0.75f}, {light.shadowOffset, 0.5f}};
    for (const auto& [radius, alpha] : spheres)
    {
      // Radii scale by pixels per unit at the light's centre depth, giving outlines for three
      // radii with falling alpha.
      background->AddCircle(ImVec2(centre.x, centre.y), radius * pixelsPerUnit, colorOf(color, alpha), 64);
    }
  }
  ImGui::PopID();
}
} // namespace Kiln
