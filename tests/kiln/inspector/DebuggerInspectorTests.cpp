#include "kiln/base/records/Workload.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "tests/kiln/inspector/DebuggerCapture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <utility>

namespace
{
using Kiln::CallIndices;

TEST(DebuggerInspector, InitialValuesAndCallOrder)
{
  const Kiln::DebuggerInspector debugger;
  EXPECT_EQ(debugger.selectedLoadOperationIndex, -1);
  EXPECT_EQ(debugger.selectedTextureTileIndex, -1);
  EXPECT_EQ(debugger.viewFramebufferIndex, -1);
  EXPECT_EQ(debugger.viewDrawCallIndex, -1);
  EXPECT_FLOAT_EQ(debugger.interpolationWeight, 1.0f);
  EXPECT_FALSE(debugger.camera.enabled);
  EXPECT_EQ(debugger.camera.viewMatrix, glm::mat4(1.0f));
  EXPECT_EQ(debugger.camera.invViewMatrix, glm::mat4(0.0f));
  EXPECT_FLOAT_EQ(debugger.camera.nearPlane, 1.0f);
  EXPECT_FLOAT_EQ(debugger.camera.farPlane, 1000.0f);
  EXPECT_FLOAT_EQ(debugger.camera.fieldOfView, 0.75f);

  EXPECT_TRUE((CallIndices{0, 0, 0} < CallIndices{0, 0, 0xFFFFFFFFu}));
  EXPECT_FALSE((CallIndices{0, 0, 0xFFFFFFFFu} < CallIndices{0, 0, 0}));
  EXPECT_TRUE((CallIndices{0, 5, 9} < CallIndices{1, 0, 0}));
  EXPECT_TRUE((CallIndices{2, 1, 9} < CallIndices{2, 2, 0}));
}

// A camera at the origin looking down -z, with near 1 and far 11 (so s = 2).
Kiln::DebuggerCamera startedCamera()
{
  Kiln::DebuggerCamera camera;
  camera.enabled = true;
  camera.nearPlane = 1.0f;
  camera.farPlane = 11.0f;
  camera.invViewMatrix = glm::mat4(1.0f);
  return camera;
}

TEST(DebuggerInspector, FreeCameraDrags)
{
  struct Case
  {
    const char* name;
    Kiln::FreeCameraInput input;
    int32_t cursor[2];
    glm::vec3 position; // the camera's position afterwards (row 3 of the inverse view)
    float yaw;          // the turn about the vertical axis
  };
  // Display 200 x 100; the last cursor is (100, 50); s = 2, so a drag to (150, 75) is d = (0.25, 0.25).
  const Case cases[] = {
      {"pan follows the drag", {true, false, false, false}, {150, 75}, {-0.5f, 0.5f, 0.0f}, 0.0f},
      {"ctrl moves along the view axis", {true, false, true, false}, {150, 75}, {0.0f, 0.0f, -1.0f}, 0.0f},
      {"ctrl wins over alt", {true, false, true, true}, {150, 75}, {0.0f, 0.0f, -1.0f}, 0.0f},
      {"alt turns by 2.5 radians for half the width", {true, false, false, true}, {200, 50}, {0, 0, 0}, 2.5f},
      {"no middle button moves nothing", {false, false, false, false}, {150, 75}, {0, 0, 0}, 0.0f},
      {"over a UI window moves nothing", {true, true, false, false}, {150, 75}, {0, 0, 0}, 0.0f},
  };
  const int32_t display[4] = {200, 100, 0, 0};
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    Kiln::DebuggerCamera camera = startedCamera();
    int32_t last[4] = {100, 50, 0, 0};
    const int32_t cursor[4] = {test.cursor[0], test.cursor[1], 0, 0};
    Kiln::updateFreeCamera(last, camera, cursor, display, test.input);
    EXPECT_EQ(last[0], cursor[0]);
    EXPECT_EQ(last[1], cursor[1]);
    EXPECT_NEAR(camera.invViewMatrix[3].x, test.position.x, 1e-5f);
    EXPECT_NEAR(camera.invViewMatrix[3].y, test.position.y, 1e-5f);
    EXPECT_NEAR(camera.invViewMatrix[3].z, test.position.z, 1e-5f);
    // The camera's right axis turned about y by the yaw.
    EXPECT_NEAR(camera.invViewMatrix[0].x, std::cos(test.yaw), 1e-5f);
    EXPECT_NEAR(camera.invViewMatrix[0].y, 0.0f, 1e-5f);
    EXPECT_NEAR(std::abs(camera.invViewMatrix[0].z), std::abs(std::sin(test.yaw)), 1e-5f);
    EXPECT_NEAR(glm::length(glm::vec3(camera.invViewMatrix[1])), 1.0f, 1e-5f);
  }
}

TEST(DebuggerInspector, FreeCameraEdges)
{
  const int32_t display[4] = {200, 100, 0, 0};
  const int32_t cursor[4] = {150, 75, 0, 0};
  // Disabled: nothing moves, and the last cursor stays (the editor only calls it while enabled).
  Kiln::DebuggerCamera disabled = startedCamera();
  disabled.enabled = false;
  int32_t last[4] = {100, 50, 0, 0};
  Kiln::updateFreeCamera(last, disabled, cursor, display, {true, false, false, false});
  EXPECT_EQ(disabled.invViewMatrix, glm::mat4(1.0f));

  // Equal planes: no translation, but rotation works.
  Kiln::DebuggerCamera flat = startedCamera();
  flat.farPlane = flat.nearPlane;
  int32_t lastFlat[4] = {100, 50, 0, 0};
  Kiln::updateFreeCamera(lastFlat, flat, cursor, display, {true, false, false, false});
  EXPECT_EQ(flat.invViewMatrix[3], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  Kiln::updateFreeCamera(lastFlat, flat, display, display, {true, false, false, true});
  EXPECT_LT(flat.invViewMatrix[0].x, 0.999f);

  // lookAt: the camera sits at the eye with its backward axis pointing away from the target.
  Kiln::DebuggerCamera look;
  Kiln::cameraLookAt(look, {0.0f, 0.0f, 10.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_EQ(look.invViewMatrix[3], glm::vec4(0.0f, 0.0f, 10.0f, 1.0f));
  EXPECT_NEAR(look.invViewMatrix[2].z, 1.0f, 1e-6f);
  EXPECT_NEAR(look.viewMatrix[3].z, -10.0f, 1e-5f);
}

// One pair: a rectangle projection with two overlapping rectangles, then a perspective projection with a call of
// two triangles that both cover (40, 40), a call behind the far plane there, and a call elsewhere.
Kiln::Workload pickingWorkload()
{
  Kiln::Workload workload;
  workload.fbPairs.resize(1);
  workload.fbPairCount = 1;
  Kiln::FramebufferPair& pair = workload.fbPairs[0];
  pair.projections.resize(2);
  pair.projectionCount = 2;

  Kiln::Projection& rects = pair.projections[0];
  rects.type = Kiln::ProjectionType::Rectangle;
  Kiln::GameCall rect;
  rect.callDesc.rect = Kiln::FixedRect(0, 0, 40 * 4, 40 * 4); // right and bottom edges at x = y = 40
  rects.gameCalls = {rect, rect};
  rects.gameCallCount = 2;

  Kiln::Projection& tris = pair.projections[1];
  tris.type = Kiln::ProjectionType::Perspective;
  auto& pos = workload.drawData.cpuScreenPos;
  pos = {{0, 0, 0.5f, 1},  {80, 0, 0.5f, 1}, {0, 80, 0.5f, 1},    {80, 80, 0.5f, 1},   {0, 0, 1.5f, 1},
         {80, 0, 1.5f, 1}, {0, 80, 1.5f, 1}, {200, 200, 0.1f, 1}, {210, 200, 0.1f, 1}, {200, 210, 0.1f, 1}};
  // Call 0: triangles (0 1 2) and (1 3 2), both touching (40, 40) on their shared edge.
  workload.drawData.faceIndices = {0, 1, 2, 1, 3, 2, 4, 5, 6, 7, 8, 9};
  Kiln::GameCall two;
  two.callDesc.triangleCount = 2;
  two.firstIndex = 0;
  Kiln::GameCall far;
  far.callDesc.triangleCount = 1;
  far.firstIndex = 6;
  Kiln::GameCall elsewhere;
  elsewhere.callDesc.triangleCount = 1;
  elsewhere.firstIndex = 9;
  // A call whose indices run past the list is skipped, not read.
  Kiln::GameCall broken;
  broken.callDesc.triangleCount = 4;
  broken.firstIndex = 100;
  tris.gameCalls = {two, far, elsewhere, broken};
  tris.gameCallCount = 4;
  workload.gameCallCount = 6;
  return workload;
}

TEST(DebuggerInspector, PickingFrontToBackEachCallOnce)
{
  const Kiln::Workload workload = pickingWorkload();
  const std::vector<CallIndices> calls = Kiln::callsAtPoint(workload, {40.0f, 40.0f});
  // Depths: triangles 0.5; rectangle 0 1 - 0/6 = 1; rectangle 1 1 - 1/6.
  const std::vector<CallIndices> expected = {{0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  EXPECT_EQ(calls, expected);

  EXPECT_TRUE(Kiln::callsAtPoint(workload, {300.0f, 300.0f}).empty());
  // (40.1, 40.1) rounds to quarter pixel 160: still on the rectangles' edge.
  EXPECT_EQ(Kiln::callsAtPoint(workload, {40.1f, 40.1f}).size(), 3u);
  // Just past the edge only the triangles remain.
  const std::vector<CallIndices> outside = Kiln::callsAtPoint(workload, {40.2f, 40.2f});
  EXPECT_EQ(outside, (std::vector<CallIndices>{{0, 1, 0}}));
  const std::vector<CallIndices> small = Kiln::callsAtPoint(workload, {202.0f, 202.0f});
  EXPECT_EQ(small, (std::vector<CallIndices>{{0, 1, 2}}));
}

// Escape closes the list of the calls under a picked point and a refusal of the texture replacement; Return closes a
// refusal as its button does. Each reads a new press: the key held down since before the popup opened (past its repeat
// delay) closes neither.
TEST(DebuggerInspector, EscapeAndReturnCloseThePickedCallsAndRefusalsOnANewPress)
{
  Kiln::Workload workload = pickingWorkload();
  Kiln::DebuggerInspector debugger;
  KilnTest::ImGuiFrames frames(800.0f, 600.0f);
  ImGuiIO& io = ImGui::GetIO();
  constexpr int Escape = 27;
  constexpr int Return = 13;
  io.KeyMap[ImGuiKey_Escape] = Escape;
  io.KeyMap[ImGuiKey_Enter] = Return;
  bool pick = false;
  bool replace = false;
  const auto body = [&]
  {
    if (std::exchange(pick, false))
    {
      debugger.pickDrawCalls(workload, {40.0f, 40.0f});
    }
    debugger.callIndicesPopup(workload);
    if (std::exchange(replace, false))
    {
      debugger.replaceTexture(nullptr, 0x1234, 0);
    }
    debugger.inspectTextureReplacement(nullptr, 0x1234, 0);
  };
  const auto tap = [&](int key)
  {
    io.KeysDown[key] = true;
    frames.frame(body);
    io.KeysDown[key] = false;
    frames.frame(body);
  };
  struct Case
  {
    int key;
    bool* opens;
    bool closes;
    const char* name;
  };
  const Case cases[] = {{Escape, &pick, true, "Escape over the calls under the point"},
                        {Escape, &replace, true, "Escape over a refusal"},
                        {Return, &replace, true, "Return over a refusal"},
                        {Return, &pick, false, "Return over the calls under the point"}};
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    // Held for a second of frames before the popup opens and a second after.
    io.KeysDown[test.key] = true;
    for (int i = 0; i < 120; i++)
    {
      *test.opens = i == 60;
      frames.frame(body);
    }
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "the held key closed the popup";
    io.KeysDown[test.key] = false;
    frames.frame(body);
    tap(test.key);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, test.closes ? 0 : 1);
    tap(Escape);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 0);
  }
  EXPECT_FALSE(debugger.revealSelectedCall) << "no call was chosen";
}

TEST(DebuggerInspector, PickingRawTriangles)
{
  Kiln::Workload workload;
  workload.fbPairs.resize(1);
  workload.fbPairCount = 1;
  workload.fbPairs[0].projections.resize(1);
  workload.fbPairs[0].projectionCount = 1;
  Kiln::Projection& projection = workload.fbPairs[0].projections[0];
  projection.type = Kiln::ProjectionType::Triangle;
  workload.drawData.rawPos = {0, 0, 0.25f, 1, 10, 0, 0.25f, 1, 0, 10, 0.75f, 1};
  Kiln::GameCall call;
  call.callDesc.triangleCount = 1;
  projection.gameCalls = {call};
  projection.gameCallCount = 1;
  workload.gameCallCount = 1;
  EXPECT_EQ(Kiln::callsAtPoint(workload, {2.0f, 2.0f}), (std::vector<CallIndices>{{0, 0, 0}}));
  EXPECT_TRUE(Kiln::callsAtPoint(workload, {9.0f, 9.0f}).empty());
}

TEST(DebuggerInspector, SetupFreeCameraFromTheTransform)
{
  Kiln::Workload workload;
  workload.fbPairs.resize(1);
  workload.fbPairs[0].projections.resize(1);
  workload.fbPairs[0].projections[0].transformIndex = 1;
  glm::mat4 view(1.0f);
  view[3] = glm::vec4(0.0f, -5.0f, 0.0f, 1.0f);
  glm::mat4 projection(0.0f);
  projection[0][0] = projection[1][1] = 1.0f;
  projection[2][2] = -1001.0f / 999.0f;
  projection[2][3] = -1.0f;
  projection[3][2] = -2000.0f / 999.0f;
  workload.drawData.viewTransforms = {glm::mat4(1.0f), view};
  workload.drawData.projTransforms = {glm::mat4(1.0f), projection};
  Kiln::DebuggerInspector debugger;
  debugger.camera.targetIndex = 3;
  debugger.setupFreeCamera(workload, 0, 0);
  EXPECT_TRUE(debugger.camera.enabled);
  EXPECT_EQ(debugger.camera.targetIndex, 0u);
  EXPECT_EQ(debugger.camera.viewMatrix, view);
  EXPECT_EQ(debugger.camera.invViewMatrix[3], glm::vec4(0.0f, 5.0f, 0.0f, 1.0f));
  EXPECT_NEAR(debugger.camera.nearPlane, 1.0f, 1e-4f);
  EXPECT_NEAR(debugger.camera.farPlane, 1000.0f, 0.1f);
  EXPECT_NEAR(debugger.camera.fieldOfView, 2.0f * std::atan(1.0f), 1e-5f);
}
} // namespace
