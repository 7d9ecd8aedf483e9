/*
 * Checks the vertex compute programs on the GPU against CPU results. The full vertex process is
 * compared with reference::rspProcess, the world transform with its velocity and normals and the
 * per-vertex depth test with values worked out inline, and the smooth-normal pass with an average
 * rebuilt in the test. Each test fills upload buffers from CPU arrays and binds them at the slot
 * indices of the program's descriptor set. It then runs one workgroup through dispatch, reads the
 * output buffers back and compares each component with a tolerance that grows with magnitude.
 */
#include "kiln/base/MatrixHelpers.h"
#include "kiln/base/RendererDescriptorSets.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "tests/kiln/shaders/ComputeHarness.h"
#include "tests/kiln/shaders/ShaderReference.h"

#include <bit>
#include <cstring>
#include <glm/geometric.hpp>

namespace Kiln::test
{
namespace
{

using namespace easel;

// Adds buffer helpers on top of LibraryTest so each test only lists data and slots; every buffer
// these helpers make lives in the upload heap.
class VertexPrograms : public LibraryTest
{
protected:
  // Binds the buffer made by formattedBuffer at slot index together with the last view in m_views,
  // so the two calls must stay in this order with nothing adding a view between them.
  template <typename T>
  void bindFormatted(DescriptorSetBuilder& set, uint32_t index, const std::vector<T>& values, RenderFormat format)
  {
    RenderBuffer* values32 = formattedBuffer(values.data(), values.size(), format);
    set.get()->setBuffer(index, values32, 0, nullptr, m_views.back().get());
  }

  // Storage buffer filled from size bytes at data, for inputs the program only reads; callers add
  // a structured stride where the program indexes records.
  std::unique_ptr<RenderBuffer> structured(const void* data, uint64_t size)
  {
    return buffer(size, RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE, data);
  }

  // Zero-filled so any element the program never writes reads back as 0, and marked for unordered
  // access because the shader writes it.
  std::unique_ptr<RenderBuffer> output(uint64_t size)
  {
    const std::vector<uint8_t> zeros(size);
    return buffer(size, RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS,
                  zeros.data());
  }

  // Copies count * sizeof(T) bytes of the read-back data into typed elements; for example 4 vec4
  // positions are 64 bytes.
  template <typename T> std::vector<T> read(RenderBuffer& source, size_t count)
  {
    std::vector<T> values(count);
    std::memcpy(values.data(), readBuffer(source, count * sizeof(T)).data(), count * sizeof(T));
    return values;
  }

  // Records a single 1x1x1 workgroup: push constants at offset 0, set0 at descriptor slot 0, and
  // set1 at slot 1 only when given, for programs that also read framebuffer textures.
  void dispatch(const LibraryPipeline& entry, const void* constants, RenderDescriptorSet* set0,
                RenderDescriptorSet* set1 = nullptr)
  {
    run(*m_queue,
        [&](RenderCommandList& list)
        {
          list.setPipeline(entry.pipeline.get());
          list.setComputePipelineLayout(entry.pipelineLayout.get());
          list.setComputePushConstants(0, constants);
          list.setComputeDescriptorSet(set0, 0);
          if (set1 != nullptr)
          {
            list.setComputeDescriptorSet(set1, 1);
          }
          list.dispatch(1, 1, 1);
        });
  }
};

// Keeps the float's exact bit pattern so it can sit among the integer words of a light record.
uint32_t bits(float value)
{
  return std::bit_cast<uint32_t>(value);
}

// Appends one light record of 12 words (48 bytes): the three position or direction floats, the
// colour twice, then kc, kl and kq as raw integers; 48 is the stride the light buffer is bound
// with.
void appendLight(std::vector<uint32_t>& lights, glm::vec3 posDir, glm::vec3 col, uint32_t kc, uint32_t kl, uint32_t kq)
{
  for (float v : {posDir.x, posDir.y, posDir.z, col.x, col.y, col.z, col.x, col.y, col.z})
  {
    lights.push_back(bits(v));
  }
  lights.insert(lights.end(), {kc, kl, kq});
}

// Four vertices: positions and velocities take 3 floats each, texture coordinates 2, colours and
// normals 4 integers. Light ranges come from lightIndices and lightCounts: vertex 0 has none,
// vertex 1 takes lights 0 and 1, vertex 2 lights 2 and 3, vertex 3 lights 4 and 5.
reference::RSPProcessInputs processInputs()
{
  reference::RSPProcessInputs in;
  in.pos = {0.5f, -0.25f, -5.0f, 1.0f, 1.0f, -6.0f, -1.0f, 0.5f, -4.0f, 0.0f, 0.0f, -3.0f};
  in.vel = {1.0f, 1.0f, 1.0f, 0.5f, 0.0f, -0.5f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f};
  in.tc = {32.0f, 64.0f, 65536.0f, 65536.0f, 32768.0f, 65536.0f, -8.0f, 4.0f};
  in.tcVel = {4.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  in.col = {255, 128, 0, 200, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  in.norm = {0, 0, 127, 0, 0, 0, 127, 0, 0, 90, 90, 0, 127, 0, 0, 0};
  in.viewProjIndices = {0, 0, 1, 1};
  in.worldIndices = {0, 1, 1, 0};
  in.fogIndices = {0, 1, 0, 2};
  in.lightIndices = {0, 0, 2, 4};
  in.lightCounts = {0, 2, 2, 2};
  in.lookAtIndices = {0, 1, (1u << 2) | 3u, 0};
  // Two viewport records of six 4-byte values, 48 bytes at the 24-byte stride bound below.
  in.viewports = {160, 120, 511, 160, 120, 511, 320, 240, 1023, 320, 240, 0};
  // Two fog records of two floats each, matching the 8-byte stride.
  in.fogs = {2000.0f, -1500.0f, 500.0f, 10.0f};
  appendLight(in.lights, {0.0f, 0.0f, 1.0f}, {0.5f, 0.25f, 0.125f}, 0, 0, 0);
  appendLight(in.lights, {0.0f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.1f}, 0, 0, 0);
  appendLight(in.lights, {2.0f, 3.0f, -2.0f}, {0.6f, 0.6f, 0.3f}, 16, 100, 50);
  appendLight(in.lights, {0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}, 0, 0, 0);
  appendLight(in.lights, {4.0f, 0.0f, -3.0f}, {0.5f, 0.5f, 0.5f}, 1, 0, 0);
  appendLight(in.lights, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0, 0, 0);
  // Two look-at records of six floats each, matching the 24-byte stride.
  in.lookAts = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  const glm::mat4 projection = {{1.2f, 0, 0, 0}, {0, 1.5f, 0, 0}, {0, 0, -1.01f, -1}, {0, 0, -2.0f, 0}};
  const glm::mat4 ortho = {{0.1f, 0, 0, 0}, {0, 0.1f, 0, 0}, {0, 0, -0.01f, 0}, {0, 0, 0.5f, 1}};
  in.viewProj = {projection, multiply(translationMatrix({0, 0, -1}), projection)};
  (void)ortho;
  // Matrix 1 combines a rotation about Y with a translation, so vertices that pick it differ from
  // those using the identity at index 0.
  in.world = {glm::mat4(1.0f), multiply(glm::mat4(rotationMatrixY(0.3f)), translationMatrix({1, 2, 3}))};
  return in;
}

// The tolerance is 1e-4 relative with a floor of 1e-4: an expected 2000 allows 0.2, and an
// expected 0.5 allows 0.0001.
void expectNear(const glm::vec4& gpu, const glm::vec4& cpu, const char* what, uint32_t v)
{
  for (int c = 0; c < 4; c++)
  {
    EXPECT_NEAR(gpu[c], cpu[c], 1e-4f * std::max(1.0f, std::fabs(cpu[c])))
        << what << " of vertex " << v << "[" << c << "]";
  }
}

// Binds all inputs once, then runs the program at two current-frame weights and compares each
// vertex's position, texture coordinate and colour with the reference at the same weight.
TEST_F(VertexPrograms, RSPProcessMatchesTheReference)
{
  const reference::RSPProcessInputs in = processInputs();
  const uint32_t count = 4;
  std::vector<std::unique_ptr<RenderBuffer>> buffers;
  RSPProcessDescriptorSet set(m_device.get());
  // Keeps each structured buffer alive in buffers for the whole test, since the set only refers to
  // it; the stride gives the byte size of one record.
  const auto bindStructured = [&](uint32_t index, const void* data, uint64_t size, uint32_t stride)
  {
    buffers.push_back(structured(data, size));
    const RenderBufferStructuredView view = {stride, 0};
    set.get()->setBuffer(index, buffers.back().get(), 0, &view);
  };
  bindFormatted(set, set.srcPos, in.pos, RenderFormat::R32_FLOAT);
  bindFormatted(set, set.srcVel, in.vel, RenderFormat::R32_FLOAT);
  bindFormatted(set, set.srcTc, in.tc, RenderFormat::R32_FLOAT);
  bindFormatted(set, set.srcTcVel, in.tcVel, RenderFormat::R32_FLOAT);
  bindFormatted(set, set.srcCol, in.col, RenderFormat::R32_UINT);
  bindFormatted(set, set.srcNorm, in.norm, RenderFormat::R32_SINT);
  bindFormatted(set, set.srcViewProjIndices, in.viewProjIndices, RenderFormat::R32_UINT);
  bindFormatted(set, set.srcWorldIndices, in.worldIndices, RenderFormat::R32_UINT);
  bindFormatted(set, set.srcFogIndices, in.fogIndices, RenderFormat::R32_UINT);
  bindFormatted(set, set.srcLightIndices, in.lightIndices, RenderFormat::R32_UINT);
  bindFormatted(set, set.srcLightCounts, in.lightCounts, RenderFormat::R32_UINT);
  bindFormatted(set, set.srcLookAtIndices, in.lookAtIndices, RenderFormat::R32_UINT);
  // Strides are the record sizes: 24 bytes per viewport, 8 per fog, 48 per light, 24 per look-at
  // and 64 per 4x4 float matrix.
  bindStructured(set.rspViewportVector, in.viewports.data(), in.viewports.size() * 4, 24);
  bindStructured(set.rspFogVector, in.fogs.data(), in.fogs.size() * 4, 8);
  bindStructured(set.rspLightVector, in.lights.data(), in.lights.size() * 4, 48);
  bindStructured(set.rspLookAtVector, in.lookAts.data(), in.lookAts.size() * 4, 24);
  bindStructured(set.viewProjTransforms, in.viewProj.data(), in.viewProj.size() * 64, 64);
  bindStructured(set.worldTransforms, in.world.data(), in.world.size() * 64, 64);
  // Per vertex there is a vec4 position, a vec2 texture coordinate and a vec4 colour: 64, 32 and
  // 64 bytes for four vertices.
  auto dstPos = output(count * 16);
  auto dstTc = output(count * 8);
  auto dstCol = output(count * 16);
  set.get()->setBuffer(set.dstPos, dstPos.get());
  set.get()->setBuffer(set.dstTc, dstTc.get());
  set.get()->setBuffer(set.dstCol, dstCol.get());

  // Both weights write the same output buffers, so results are read back inside the loop before
  // the next dispatch overwrites them.
  for (float weight : {1.0f, 0.25f})
  {
    SCOPED_TRACE(weight);
    reference::RSPProcessInputs weighted = in;
    weighted.curFrameWeight = weight;
    // Push constants in the order the program reads them: first vertex, vertex count,
    // previous-frame weight and current-frame weight; the previous weight stays 0 here.
    const struct
    {
      uint32_t vertexStart = 0;
      uint32_t vertexCount = 4;
      float prevFrameWeight = 0.0f;
      float curFrameWeight;
    } cb = {0, count, 0.0f, weight};
    dispatch(m_library->rspProcess, &cb, set.get());
    const std::vector<glm::vec4> pos = read<glm::vec4>(*dstPos, count);
    const std::vector<glm::vec2> tc = read<glm::vec2>(*dstTc, count);
    const std::vector<glm::vec4> col = read<glm::vec4>(*dstCol, count);
    for (uint32_t v = 0; v < count; v++)
    {
      // The reference computes one vertex per call from the same inputs, with the weight copied
      // into weighted.
      const reference::RSPProcessOutput expected = reference::rspProcess(weighted, v);
      expectNear(pos[v], expected.pos, "position", v);
      // Texture coordinates are padded to vec4 with zeros so the four-component expectNear can be
      // reused.
      expectNear(glm::vec4(tc[v], 0, 0), glm::vec4(expected.tc, 0, 0), "texture coordinate", v);
      expectNear(col[v], expected.col, "colour", v);
    }
  }
  // Vertex 0 has a light count of 0, and its expected colour is its bytes 255, 128, 0 and 200,
  // each divided by 255.
  const reference::RSPProcessOutput plain = reference::rspProcess(in, 0);
  EXPECT_EQ(plain.col, glm::vec4(1.0f, 128 / 255.0f, 0.0f, 200 / 255.0f));
}

// Runs the world program on two vertices, then the vertex depth test on two groups of three
// indices.
TEST_F(VertexPrograms, RSPWorldAndVertexTestZ)
{
  // Two vertices of three floats each; vertex 0 has a zero normal, vertex 1 has the normal (0, 64,
  // 0), and both pick matrix 0 through indices.
  const std::vector<float> pos = {1, 2, 3, -1, 0, 2};
  const std::vector<float> vel = {0.5f, 0, 0, 0, 1, 0};
  const std::vector<int32_t> norm = {0, 0, 0, 0, 0, 64, 0, 0};
  const std::vector<uint32_t> indices = {0, 0};
  const glm::mat4 world = multiply(glm::mat4(rotationMatrixX(0.5f)), translationMatrix({3, 0, -1}));
  const glm::mat4 previous = translationMatrix({2, 0, 0});
  const glm::mat4 inverseTranspose = glm::transpose(glm::inverse(world));
  RSPWorldDescriptorSet set(m_device.get());
  std::vector<std::unique_ptr<RenderBuffer>> buffers;
  bindFormatted(set, set.srcPos, pos, RenderFormat::R32_FLOAT);
  bindFormatted(set, set.srcVel, vel, RenderFormat::R32_FLOAT);
  bindFormatted(set, set.srcNorm, norm, RenderFormat::R32_SINT);
  bindFormatted(set, set.srcIndices, indices, RenderFormat::R32_UINT);
  // Each matrix gets its own 64-byte buffer, so index 0 is the only entry in each.
  for (auto [index, matrix] : {std::pair{set.worldMats, &world}, std::pair{set.invTWorldMats, &inverseTranspose},
                               std::pair{set.prevWorldMats, &previous}})
  {
    buffers.push_back(structured(matrix, 64));
    set.get()->setBuffer(index, buffers.back().get());
  }
  auto dstPos = output(32);
  auto dstNorm = output(32);
  auto dstVel = output(32);
  set.get()->setBuffer(set.dstPos, dstPos.get());
  set.get()->setBuffer(set.dstNorm, dstNorm.get());
  set.get()->setBuffer(set.dstVel, dstVel.get());
  // With a previous-frame weight of 0.5, the expected previous position is taken at p - 0.5 d
  // before the previous matrix; for vertex 0 that is (1, 2, 3) - 0.5 (0.5, 0, 0) = (0.75, 2, 3).
  const struct
  {
    uint32_t vertexStart, vertexCount;
    float prevFrameWeight, curFrameWeight;
  } cb = {0, 2, 0.5f, 1.0f};
  dispatch(m_library->rspWorld, &cb, set.get());
  const std::vector<glm::vec4> worldPos = read<glm::vec4>(*dstPos, 2);
  const std::vector<glm::vec4> normals = read<glm::vec4>(*dstNorm, 2);
  const std::vector<glm::vec4> velocities = read<glm::vec4>(*dstVel, 2);
  for (uint32_t v = 0; v < 2; v++)
  {
    const glm::vec3 p(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
    const glm::vec3 d(vel[3 * v], vel[3 * v + 1], vel[3 * v + 2]);
    const glm::vec4 expectedWorld = transformRow(glm::vec4(p, 1), world);
    const glm::vec4 expectedPrevious = transformRow(glm::vec4(p - d * 0.5f, 1), previous);
    expectNear(worldPos[v], expectedWorld, "world position", v);
    // Velocity is expected as this frame's world position minus last frame's.
    expectNear(velocities[v], expectedWorld - expectedPrevious, "velocity", v);
  }
  // A zero normal is (0, 0, 0, 1); the other goes through the inverse transpose.
  EXPECT_EQ(normals[0], glm::vec4(0, 0, 0, 1));
  // Setting w to 0 drops the translation of the inverse transpose; the result is normalised and
  // comes back with w set to 1.
  const glm::vec3 n =
      glm::normalize(glm::vec3(transformRow(glm::vec4(norm[4], norm[5], norm[6], 0), inverseTranspose)));
  expectNear(normals[1], glm::vec4(n, 1), "normal", 1);

  // Vertex Z test: a vertex at the background's depth collapses its group; one in front keeps the indices.
  const float background[] = {0.5f, 0.5f, 0.5f, 0.5f};
  // A 2x2 background depth texture in which every texel is 0.5.
  auto depth = texture(RenderTextureDimension::TEXTURE_2D, RenderFormat::R32_FLOAT, 2, 2, 0);
  upload(*depth, RenderFormat::R32_FLOAT, 2, 2, background, 4);
  // Vertex 0 lies at depth 0.5, equal to the background, and vertex 1 lies at 0.25, in front of
  // it.
  const std::vector<glm::vec4> screen = {{1, 1, 0.5f, 1}, {0, 0, 0.25f, 1}};
  const std::vector<uint32_t> faces = {0, 1, 0, 1, 0, 1};
  auto screenBuffer = structured(screen.data(), screen.size() * 16);
  auto facesBuffer = structured(faces.data(), faces.size() * 4);
  auto dstFaces = output(faces.size() * 4);
  VertexTestZDescriptorSet testSet(m_device.get());
  testSet.get()->setBuffer(testSet.screenPos, screenBuffer.get());
  testSet.get()->setBuffer(testSet.srcFaceIndices, facesBuffer.get());
  testSet.get()->setBuffer(testSet.dstFaceIndices, dstFaces.get());
  FramebufferPairDescriptorSet pairSet(m_device.get());
  pairSet.get()->setTexture(pairSet.gBackgroundDepth, depth.get(), RenderTextureLayout::SHADER_READ);
  // hidden tests vertex 0 over source indices 0-2 into destination 0-2, and shown tests vertex 1
  // over 3-5 into 3-5, so the two dispatches write disjoint parts of dstFaces.
  const struct
  {
    float resolutionScale[2];
    uint32_t vertexIndex, srcIndexStart, dstIndexStart, indexCount;
  } hidden = {{1.0f, 1.0f}, 0, 0, 0, 3}, shown = {{1.0f, 1.0f}, 1, 3, 3, 3};
  dispatch(m_library->rspVertexTestZ, &hidden, testSet.get(), pairSet.get());
  dispatch(m_library->rspVertexTestZ, &shown, testSet.get(), pairSet.get());
  // The first group {0, 1, 0} collapses to {0, 0, 0}, and the second group {1, 0, 1} is copied
  // unchanged.
  EXPECT_EQ(read<uint32_t>(*dstFaces, 6), (std::vector<uint32_t>{0, 0, 0, 1, 0, 1}));
}

// Runs the smooth-normal program over three triangles and rebuilds each vertex's expected normal
// on the CPU.
TEST_F(VertexPrograms, RSPSmoothNormalAveragesNearbyFacesOfTheSameColour)
{
  // Two triangles sharing an edge at an angle; vertex 4 sits on vertex 0 with another colour.
  const std::vector<glm::vec4> positions = {{0, 0, 0, 1}, {2, 0, 0, 1}, {0, 2, 0, 1}, {2, 2, 1, 1}, {0, 0, 0.5f, 1}};
  const std::vector<uint32_t> colors = {7, 7, 7, 7, 9};
  // Triangles (0, 1, 2), (1, 3, 2) and (4, 1, 2); vertex 4 lies 0.5 from vertex 0.
  const std::vector<uint32_t> faces = {0, 1, 2, 1, 3, 2, 4, 1, 2};
  auto positionBuffer = structured(positions.data(), positions.size() * 16);
  auto colorBuffer = structured(colors.data(), colors.size() * 4);
  auto faceBuffer = structured(faces.data(), faces.size() * 4);
  auto normals = output(positions.size() * 16);
  SmoothNormalDescriptorSet set(m_device.get());
  set.get()->setBuffer(set.srcWorldPos, positionBuffer.get());
  set.get()->setBuffer(set.srcCol, colorBuffer.get());
  set.get()->setBuffer(set.srcFaceIndices, faceBuffer.get());
  set.get()->setBuffer(set.dstWorldNorm, normals.get());
  // Push constants are the first index and the index count, 9 for three triangles.
  const uint32_t cb[2] = {0, uint32_t(faces.size())};
  dispatch(m_library->rspSmoothNormal, cb, set.get());
  const std::vector<glm::vec4> gpu = read<glm::vec4>(*normals, positions.size());

  // Each corner sums the unit face normals of every triangle once per corner within distance 1 of the same colour.
  std::vector<glm::vec3> faceNormals;
  // Face normals follow the winding order: triangle 0 gives cross((2, 0, 0), (0, 2, 0)) = (0, 0,
  // 4), normalised to (0, 0, 1).
  for (size_t t = 0; t < faces.size(); t += 3)
  {
    const glm::vec3 q0(positions[faces[t]]);
    faceNormals.push_back(
        glm::normalize(glm::cross(glm::vec3(positions[faces[t + 1]]) - q0, glm::vec3(positions[faces[t + 2]]) - q0)));
  }
  for (uint32_t corner = 0; corner < positions.size(); corner++)
  {
    glm::vec3 sum(0.0f);
    for (size_t t = 0; t < faces.size(); t += 3)
    {
      for (size_t k = 0; k < 3; k++)
      {
        const glm::vec3 d = glm::vec3(positions[faces[t + k]]) - glm::vec3(positions[corner]);
        // The distance is compared squared against 1. Vertex 1 matches its own corner in all three
        // triangles and sums three normals, while vertex 3, at a squared distance of 5 from
        // vertices 1 and 2, takes only triangle 1.
        if (glm::dot(d, d) <= 1.0f && colors[faces[t + k]] == colors[corner])
        {
          sum += faceNormals[t / 3];
        }
      }
    }
    expectNear(gpu[corner], glm::vec4(glm::normalize(sum), 1.0f), "smooth normal", corner);
  }
  // Vertex 0 does not take the third triangle, whose nearby corner has another colour.
  expectNear(gpu[0], glm::vec4(faceNormals[0], 1.0f), "vertex 0", 0);
}

} // namespace
} // namespace Kiln::test
