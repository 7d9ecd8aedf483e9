/*
 * Finds the draw calls under a framebuffer point and drives the free camera. callsAtPoint walks
 * every pair, projection and call, testing rectangles by containment and other calls triangle by
 * triangle, then orders the hits front first. pickDrawCalls stores those hits and opens the popup,
 * and callIndicesPopup, called every frame, lists them, records the hovered entry and turns a
 * click into the selection and reveal request. The camera functions keep viewMatrix and
 * invViewMatrix inverses of each other by recomputing one whenever the other changes.
 * setupFreeCamera seeds both from a projection's recorded transforms.
 */
#include "kiln/inspector/DebuggerInspector.h"

#include "kiln/base/MatrixHelpers.h"
#include "kiln/base/records/Workload.h"
#include "kiln/inspector/InspectorMath.h"
#include "kiln/inspector/PopupTextField.h"

#include <SDL_scancode.h>
#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <imgui.h>
#include <set>

namespace Kiln
{
namespace
{
// A drag across the full display moves the camera by (far - near) / 5 and turns it by 5 times the
// drag fraction.
constexpr float DragScale = 5.0f;

// A hit call with its sort key; a smaller depth sorts further to the front.
struct Pick
{
  CallIndices call;
  float depth = 0.0f;
};

// The triangle t of a call as three points (x, y, z); false when the workload's lists do not hold it.
bool callTriangle(const Workload& workload, const Projection& projection, const GameCall& call, uint32_t t,
                  glm::vec3 (&v)[3])
{
  // Projections that use transforms read positions through faceIndices into cpuScreenPos. Other
  // projections read rawPos as consecutive vertices of four floats, with three vertices per
  // triangle. The 64-bit sums cannot wrap.
  const DrawData& data = workload.drawData;
  for (uint32_t i = 0; i < 3; i++)
  {
    if (projection.usesTransforms())
    {
      const uint64_t entry = uint64_t(call.firstIndex) + 3ull * t + i;
      if (entry >= data.faceIndices.size() || data.faceIndices[entry] >= data.cpuScreenPos.size())
      {
        return false;
      }
      const std::array<float, 4>& p = data.cpuScreenPos[data.faceIndices[entry]];
      v[i] = {p[0], p[1], p[2]};
    }
    else
    {
      const uint64_t vertex = uint64_t(call.firstVertex) + 3ull * t + i;
      // The whole four-float record must fit. For example, vertex 2 needs rawPos to hold more than
      // 11 floats.
      if (vertex * 4 + 3 >= data.rawPos.size())
      {
        return false;
      }
      v[i] = {data.rawPos[vertex * 4], data.rawPos[vertex * 4 + 1], data.rawPos[vertex * 4 + 2]};
    }
  }
  return true;
}
} // namespace

void translateCamera(DebuggerCamera& camera, const glm::vec3& t)
{
  // The inverse is recomputed right away, because rotateCamera reads invViewMatrix and must see
  // the moved camera.
  camera.viewMatrix = multiply(camera.viewMatrix, translationMatrix(t));
  camera.invViewMatrix = inverseMatrix(camera.viewMatrix);
}

void rotateCamera(DebuggerCamera& camera, float yaw, float pitch)
{
  // The upper 3x3 of the inverse view is the camera's orientation in the world.
  const glm::mat3 basis = toFloat3x3(camera.invViewMatrix);
  // X . (M . Y) in row-vector products: turn about the world's vertical axis, then about the camera's own x axis.
  const glm::mat3 result = rotationMatrixY(yaw) * basis * rotationMatrixX(pitch);
  // Only the upper 3x3 is replaced, so the position row stays put and the camera turns in place.
  for (int r = 0; r < 3; r++)
  {
    for (int c = 0; c < 3; c++)
    {
      camera.invViewMatrix[r][c] = result[r][c];
    }
  }
  camera.viewMatrix = inverseMatrix(camera.invViewMatrix);
}

void cameraLookAt(DebuggerCamera& camera, const glm::vec4& eye, const glm::vec4& target)
{
  // f points from the target to the eye. r = up × f and u = f × r then complete the basis.
  const glm::vec3 f = glm::normalize(glm::vec3(eye) - glm::vec3(target));
  const glm::vec3 r = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), f));
  const glm::vec3 u = glm::normalize(glm::cross(f, r));
  // In the inverse view, the rows are the basis vectors and the eye position; the view matrix is
  // derived from it afterwards.
  camera.invViewMatrix[0] = glm::vec4(r, 0.0f);
  camera.invViewMatrix[1] = glm::vec4(u, 0.0f);
  camera.invViewMatrix[2] = glm::vec4(f, 0.0f);
  camera.invViewMatrix[3] = glm::vec4(glm::vec3(eye), 1.0f);
  camera.viewMatrix = inverseMatrix(camera.invViewMatrix);
}

void updateFreeCamera(int32_t lastCursorPosition[4], DebuggerCamera& camera, const int32_t cursorPosition[4],
                      const int32_t displaySize[4], const FreeCameraInput& input)
{
  // Dragging only acts when ImGui does not want the mouse. The last position is updated on every
  // call, dragging or not, so a new drag starts from the current cursor without a jump.
  if (camera.enabled && !input.wantCaptureMouse && input.middleDown)
  {
    // The step scales with the depth range. For example, with near 1 and far 101, s is 20, and a
    // 960-pixel drag on a 1920-wide display (dx 0.5) pans 10 units.
    const float s = (camera.farPlane - camera.nearPlane) / DragScale;
    const float dx = float(cursorPosition[0] - lastCursorPosition[0]) / float(displaySize[0]);
    const float dy = float(cursorPosition[1] - lastCursorPosition[1]) / float(displaySize[1]);
    if (input.leftCtrl)
    {
      // Summing dx and dy lets a drag on either axis move the camera along the view axis.
      translateCamera(camera, {0.0f, 0.0f, s * (dx + dy)});
    }
    else if (input.leftAlt)
    {
      rotateCamera(camera, dx * DragScale, dy * DragScale);
    }
    else
    {
      // Screen y grows downward, so dy is negated to make an upward drag move the camera up.
      translateCamera(camera, {s * dx, -s * dy, 0.0f});
    }
  }
  for (int i = 0; i < 4; i++)
  {
    lastCursorPosition[i] = cursorPosition[i];
  }
}

void updateFreeCamera(int32_t lastCursorPosition[4], DebuggerCamera& camera, const int32_t cursorPosition[4],
                      const int32_t displaySize[4])
{
  const ImGuiIO& io = ImGui::GetIO();
  FreeCameraInput input;
  input.middleDown = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
  input.wantCaptureMouse = io.WantCaptureMouse;
  // The inspector feeds KeysDown by SDL scancode.
  input.leftCtrl = io.KeysDown[SDL_SCANCODE_LCTRL];
  input.leftAlt = io.KeysDown[SDL_SCANCODE_LALT];
  updateFreeCamera(lastCursorPosition, camera, cursorPosition, displaySize, input);
}

std::string framebufferPairLabel(uint32_t pairIndex)
{
  return "Framebuffers #" + std::to_string(pairIndex);
}

// Any value other than the four listed types is labelled "Unknown".
std::string projectionLabel(ProjectionType type, uint32_t projectionIndex)
{
  const char* name = "Unknown";
  switch (type)
  {
  case ProjectionType::Perspective:
    name = "Perspective";
    break;
  case ProjectionType::Orthographic:
    name = "Orthographic";
    break;
  case ProjectionType::Rectangle:
    name = "Rectangle";
    break;
  case ProjectionType::Triangle:
    name = "Triangle";
    break;
  default:
    break;
  }
  return std::string(name) + " #" + std::to_string(projectionIndex);
}

std::vector<CallIndices> callsAtPoint(const Workload& workload, const glm::vec2& point)
{
  // Scaling by 4 gives the 10.2 fixed point that FixedRect holds. For example, x 10.3 becomes 41.
  const int32_t px = int32_t(std::lround(point.x * 4.0f));
  const int32_t py = int32_t(std::lround(point.y * 4.0f));
  std::vector<Pick> picks;
  // n counts every visited call across all pairs and projections, giving each a frame-wide
  // ordinal.
  uint32_t n = 0;
  const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
  for (uint32_t i = 0; i < pairCount; i++)
  {
    const FramebufferPair& pair = workload.fbPairs[i];
    const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
    for (uint32_t j = 0; j < projectionCount; j++)
    {
      const Projection& projection = pair.projections[j];
      const uint32_t callCount = std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
      for (uint32_t k = 0; k < callCount; k++, n++)
      {
        const GameCall& call = projection.gameCalls[k];
        if (projection.type == ProjectionType::Rectangle)
        {
          const FixedRect& rect = call.callDesc.rect;
          if (!rect.isNull() && rect.contains(px, py))
          {
            // A rectangle has no depth, so later calls get smaller keys and sort in front. For
            // example, with 10 calls, call n = 7 gets 0.3.
            picks.push_back({{i, j, k}, 1.0f - float(n) / float(workload.gameCallCount)});
          }
          continue;
        }
        for (uint32_t t = 0; t < call.callDesc.triangleCount; t++)
        {
          glm::vec3 v[3];
          if (!callTriangle(workload, projection, call, t, v))
          {
            // A triangle missing from the lists also ends the search over that call's later
            // triangles.
            break;
          }
          const glm::vec2 w = barycentricCoordinates(point, glm::vec2(v[0]), glm::vec2(v[1]), glm::vec2(v[2]));
          // w.x weights v[1] and w.y weights v[2], so non-negative weights summing to at most 1
          // mean the point lies inside the triangle.
          if (w.x >= 0.0f && w.y >= 0.0f && w.x + w.y <= 1.0f)
          {
            const float depth = v[0].z + (v[1].z - v[0].z) * w.x + (v[2].z - v[0].z) * w.y;
            // A hit with depth outside [0, 1] is skipped and the search moves on to later
            // triangles.
            if (depth >= 0.0f && depth <= 1.0f)
            {
              picks.push_back({{i, j, k}, depth});
              // The first accepted triangle records the call once.
              break;
            }
          }
        }
      }
    }
  }
  // The stable sort keeps traversal order among equal depths.
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.depth < b.depth; });
  std::vector<CallIndices> calls;
  std::set<CallIndices> seen;
  for (const Pick& pick : picks)
  {
    // Only the first, front-most pick of a call is kept.
    if (seen.insert(pick.call).second)
    {
      calls.push_back(pick.call);
    }
  }
  return calls;
}

void DebuggerInspector::pickDrawCalls(const Workload& workload, const glm::vec2& point)
{
  std::vector<CallIndices> calls = callsAtPoint(workload, point);
  // A miss leaves the previous list untouched and opens nothing.
  if (calls.empty())
  {
    return;
  }
  popupCallIndices = std::move(calls);
  ImGui::OpenPopup(PopupId);
}

bool DebuggerInspector::callIndicesPopup(Workload& workload)
{
  // The hover state is reset each frame, so it only names an entry hovered in this frame.
  hoveredCall = {};
  hoveredCallActive = false;
  // While the popup is closed, its list is emptied, so reopening it shows only the new picks.
  if (!ImGui::BeginPopup(PopupId))
  {
    popupCallIndices.clear();
    return revealSelectedCall;
  }
  for (const CallIndices& entry : popupCallIndices)
  {
    // Each entry is checked against the workload's current counts before use, and entries outside
    // them are skipped.
    if (entry.fbPairIndex >= workload.fbPairCount || entry.fbPairIndex >= workload.fbPairs.size())
    {
      continue;
    }
    const FramebufferPair& pair = workload.fbPairs[entry.fbPairIndex];
    if (entry.projectionIndex >= pair.projectionCount || entry.projectionIndex >= pair.projections.size())
    {
      continue;
    }
    const Projection& projection = pair.projections[entry.projectionIndex];
    if (entry.callIndex >= projection.gameCallCount)
    {
      continue;
    }
    const std::string label = framebufferPairLabel(entry.fbPairIndex) + " - " +
                              projectionLabel(projection.type, entry.projectionIndex) + " - Call #" +
                              std::to_string(entry.callIndex);
    const bool clicked = ImGui::Selectable(label.c_str(), false);
    if (ImGui::IsItemHovered())
    {
      highlightCall(workload, entry);
      hoveredCall = entry;
      hoveredCallActive = true;
    }
    if (clicked)
    {
      selectedCall = entry;
      selectedLoadOperationIndex = -1;
      selectedTextureTileIndex = -1;
      revealSelectedCall = true;
      ImGui::CloseCurrentPopup();
      // Stopping after a click means no further entries are drawn in this frame.
      break;
    }
  }
  // When escapeCancelsPopup reports true, the popup closes without changing the selection.
  if (escapeCancelsPopup())
  {
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  return revealSelectedCall;
}

void DebuggerInspector::setupFreeCamera(const Workload& workload, uint32_t fbPairIndex, uint32_t projectionIndex)
{
  if (fbPairIndex >= workload.fbPairs.size() || projectionIndex >= workload.fbPairs[fbPairIndex].projections.size())
  {
    return;
  }
  // The transform index selects entries in both the view and the projection lists, so both must
  // hold it.
  const uint32_t t = workload.fbPairs[fbPairIndex].projections[projectionIndex].transformIndex;
  const DrawData& data = workload.drawData;
  if (t >= data.viewTransforms.size() || t >= data.projTransforms.size())
  {
    return;
  }
  camera.enabled = true;
  camera.targetIndex = 0;
  camera.viewMatrix = data.viewTransforms[t];
  camera.invViewMatrix = inverseMatrix(camera.viewMatrix);
  camera.projMatrix = data.projTransforms[t];
  // The near and far planes taken from the projection also set the drag step in updateFreeCamera.
  camera.nearPlane = projectionNearPlane(camera.projMatrix);
  camera.farPlane = projectionFarPlane(camera.projMatrix);
  camera.fieldOfView = projectionFieldOfView(camera.projMatrix);
}
} // namespace Kiln
