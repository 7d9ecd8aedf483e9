#include "kiln/inspector/LightsPresetEditor.h"

#include "kiln/inspector/DebuggerInspector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>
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
  const glm::vec3 color = vec3Of(light.diffuseColor);
  const float length = glm::length(color);
  return length > 0.0f ? color / length : glm::vec3(1.0f);
}

// A circle in the world around centre, facing normal, drawn as a projected polyline.
void worldCircle(ImDrawList* list, const LightView& view, const glm::vec3& centre, const glm::vec3& normal,
                 float radius, ImU32 color)
{
  const float length = glm::length(normal);
  if (length <= 0.0f || radius <= 0.0f)
  {
    return;
  }
  const glm::vec3 n = normal / length;
  const glm::vec3 helper = std::fabs(n.y) < 0.9f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
  const glm::vec3 u = glm::normalize(glm::cross(n, helper));
  const glm::vec3 v = glm::cross(n, u);
  constexpr int Segments = 32;
  ImVec2 points[Segments];
  for (int i = 0; i < Segments; i++)
  {
    const float a = 6.2831853f * float(i) / float(Segments);
    glm::vec2 screen;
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
  const float spread = std::tan(std::acos(-std::clamp(cosine, -1.0f, 1.0f)));
  for (int i = 0; i < 20; i++)
  {
    worldCircle(list, view, position + 0.15f * float(i) * direction, direction,
                float(i) * 0.15f * glm::length(direction) * spread, color);
  }
}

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
  name.insert(first, 1, '1');
  return true;
}

bool dragVector(const char* label, float* value, float speed)
{
  return ImGui::DragFloat3(label, value, speed, 0.0f, 0.0f, "%.3f");
}
} // namespace

LightView LightView::fromCamera(const DebuggerCamera& camera, const glm::vec2& displaySize, const glm::vec2& cursor,
                                bool clicked)
{
  LightView view;
  view.valid = camera.projMatrix != glm::mat4(0.0f) && displaySize.x > 0.0f && displaySize.y > 0.0f;
  view.view = camera.viewMatrix;
  view.projection = camera.projMatrix;
  const glm::vec4 origin = camera.invViewMatrix * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  const glm::vec4 forward = camera.invViewMatrix * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
  view.origin = glm::vec3(origin);
  view.direction = glm::length(glm::vec3(forward)) > 0.0f ? glm::normalize(glm::vec3(forward)) : view.direction;
  view.displaySize = displaySize;
  view.cursor = cursor;
  view.clicked = clicked;
  return view;
}

bool LightView::project(const glm::vec3& point, glm::vec2& screen, float* pixelsPerUnit) const
{
  const glm::vec4 clip = projection * (view * glm::vec4(point, 1.0f));
  if (!valid || clip.w <= 0.0f)
  {
    return false;
  }
  screen = {(clip.x / clip.w * 0.5f + 0.5f) * displaySize.x, (0.5f - clip.y / clip.w * 0.5f) * displaySize.y};
  if (pixelsPerUnit != nullptr)
  {
    *pixelsPerUnit = 0.5f * displaySize.y * std::fabs(projection[1][1]) / clip.w;
  }
  return true;
}

std::string makeUniqueLightName(const std::map<std::string, PresetLights::LightEntry>& lights,
                                const std::string& baseName)
{
  std::string name = baseName;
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

void LightsPresetEditor::inspectLights(PresetLights& preset, const std::string& presetName, const LightView& view)
{
  ImDrawList* background = ImGui::GetBackgroundDrawList();
  const float markerPixels = 0.01f * view.displaySize.y;
  for (auto& [name, entry] : preset.lights)
  {
    glm::vec2 screen;
    if (view.project(vec3Of(entry.light.position), screen))
    {
      const bool hit = glm::length(view.cursor - screen) <= markerPixels;
      if (hit && view.clicked)
      {
        selectedName = presetName;
        selectedLight = name;
        skipGizmo = true;
      }
      background->AddCircleFilled(ImVec2(screen.x, screen.y), markerPixels,
                                  colorOf(markerColor(entry.light), hit ? 1.0f : 0.5f));
    }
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
  const bool lightSelected = presetName == selectedName && preset.lights.count(selectedLight) != 0;
  if (ImGui::Button("New##light"))
  {
    PresetLights::LightEntry entry;
    Light& light = entry.light;
    const glm::vec3 position = view.origin - 150.0f * view.direction;
    light.position[0] = position.x;
    light.position[1] = position.y;
    light.position[2] = position.z;
    light.direction[1] = -1.0f;
    light.pointRadius = 15.0f;
    selectedLight = makeUniqueLightName(preset.lights, "point_00");
    selectedName = presetName;
    preset.lights.emplace(selectedLight, entry);
  }
  ImGui::BeginDisabled(!lightSelected);
  ImGui::SameLine();
  if (ImGui::Button("Duplicate##light") && lightSelected)
  {
    const PresetLights::LightEntry copy = preset.lights.at(selectedLight);
    selectedLight = makeUniqueLightName(preset.lights, selectedLight);
    preset.lights.emplace(selectedLight, copy);
  }
  ImGui::SameLine();
  if (ImGui::Button("Delete##light") && lightSelected)
  {
    preset.lights.erase(selectedLight);
    selectedLight.clear();
    selectedName.clear();
  }
  ImGui::EndDisabled();
}

bool LightsPresetEditor::inspectLibrary(LightsPresetLibrary& library, const LightView& view)
{
  bool changed = false;
  ImGui::BeginChild(ListId, ImVec2(0.0f, -64.0f));
  for (auto& [name, preset] : library.presets)
  {
    ImGui::PushID(name.c_str());
    changed |= ImGui::Checkbox("##enabled", &preset.enabled);
    ImGui::SameLine();
    const bool open = ImGui::CollapsingHeader(name.c_str(), ImGuiTreeNodeFlags_AllowItemOverlap);
    changed |= inspectRowActions(library, name);
    if (open)
    {
      ImGui::Indent();
      inspectLights(preset, name, view);
      ImGui::Unindent();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  return inspectLibraryActions(library, PresetLights()) || changed;
}

void LightsPresetEditor::inspectSelectedLight(LightsPresetLibrary& library, const LightView& view)
{
  const auto preset = selectedName.empty() ? library.presets.end() : library.presets.find(selectedName);
  if (preset == library.presets.end() || selectedLight.empty() || preset->second.lights.count(selectedLight) == 0)
  {
    return;
  }
  auto& lights = preset->second.lights;
  // The name field shows at most 255 bytes of a name; only a text that differs from that renames.
  const std::string shown = selectedLight.substr(0, sizeof(lightNameBuffer) - 1);
  if (bufferLight != selectedLight)
  {
    std::memcpy(lightNameBuffer, shown.c_str(), shown.size() + 1);
    bufferLight = selectedLight;
  }
  ImGui::InputText("Name", lightNameBuffer, sizeof(lightNameBuffer));
  const std::string typed = lightNameBuffer;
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
      auto node = lights.extract(selectedLight);
      node.key() = typed;
      lights.insert(std::move(node));
      selectedLight = typed;
      bufferLight = typed;
    }
  }
  Light& light = lights.at(selectedLight).light;
  ImGui::PushID((selectedName + selectedLight).c_str());
  dragVector("Position", light.position, 1.0f);
  dragVector("Direction", light.direction, 1.0f);
  dragVector("Diffuse color", light.diffuseColor, 0.01f);
  ImGui::DragFloat("Attenuation radius", &light.attenuationRadius, 1.0f, 0.0f, FLT_MAX, "%.3f");
  ImGui::DragFloat("Point radius", &light.pointRadius, 1.0f, 0.0f, FLT_MAX, "%.3f");
  ImGui::DragFloat("Spot maximum cosine", &light.spotMaxCosine, 0.005f, -1.0f, 1.0f, "%.3f");
  ImGui::DragFloat("Spot falloff cosine", &light.spotFalloffCosine, 0.005f, -1.0f, light.spotMaxCosine, "%.3f");
  dragVector("Specular color", light.specularColor, 0.01f);
  ImGui::DragFloat("Shadow offset", &light.shadowOffset, 1.0f, 0.0f, FLT_MAX, "%.3f");
  ImGui::DragFloat("Attenuation exponent", &light.attenuationExponent, 0.01f, 0.0f, 256.0f, "%.3f");
  ImGui::DragFloat("Flicker intensity", &light.flickerIntensity, 0.01f, 0.0f, 1.0f, "%.3f");
  constexpr uint32_t step = 1;
  constexpr uint32_t fastStep = 100;
  ImGui::InputScalar("Group bits", ImGuiDataType_U32, &light.groupBits, &step, &fastStep);
  light.spotFalloffCosine = std::min(light.spotFalloffCosine, light.spotMaxCosine);

  ImDrawList* background = ImGui::GetBackgroundDrawList();
  const glm::vec3 position = vec3Of(light.position);
  glm::vec2 centre;
  float pixelsPerUnit = 0.0f;
  const bool visible = view.project(position, centre, &pixelsPerUnit);
  if (skipGizmo)
  {
    skipGizmo = false;
  }
  else
  {
    // The translation control: the three world axes from the light, moved with the Position fields.
    if (visible && pixelsPerUnit > 0.0f)
    {
      const float length = 60.0f / pixelsPerUnit;
      const glm::vec3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
      for (int axis = 0; axis < 3; axis++)
      {
        glm::vec2 tip;
        if (view.project(position + length * axes[axis], tip))
        {
          background->AddLine(ImVec2(centre.x, centre.y), ImVec2(tip.x, tip.y), colorOf(axes[axis], 1.0f), 3.0f);
        }
      }
    }
    if (light.spotMaxCosine < 1.0f || light.spotFalloffCosine < 1.0f)
    {
      const glm::vec3 tip = position + vec3Of(light.direction);
      glm::vec2 tipScreen;
      float tipPixels = 0.0f;
      if (visible && view.project(tip, tipScreen, &tipPixels))
      {
        background->AddLine(ImVec2(centre.x, centre.y), ImVec2(tipScreen.x, tipScreen.y),
                            colorOf({0.6f, 0.75f, 0.9f}, 1.0f), 5.0f);
        background->AddCircleFilled(ImVec2(tipScreen.x, tipScreen.y), 0.01f * view.displaySize.y,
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
      background->AddCircle(ImVec2(centre.x, centre.y), radius * pixelsPerUnit, colorOf(color, alpha), 64);
    }
  }
  ImGui::PopID();
}
} // namespace Kiln
