#include "kiln/base/ColorPacking.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferRenderer.h"
#include "kiln/frame/RenderTarget.h"
#include "kiln/frame/TextureUploadTracker.h"
#include "kiln/frame/VertexProcessingPass.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"
#include "tests/easel/VulkanTestFixture.h"
#include "tests/kiln/frame/FixtureScene.h"
#include "tests/kiln/frame/GoldenImage.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace Kiln::test
{
namespace
{
class FramebufferRendererTest : public easel::test::VulkanTest
{
public:
  void addTexture(uint64_t hash, const TMEMImage& image, uint32_t size, uint32_t tlut)
  {
    m_scene->addTexture(hash, image, size, tlut);
  }

protected:
  void SetUp() override
  {
    VulkanTest::SetUp();
    if (HasFatalFailure())
    {
      return;
    }
    m_scene = std::make_unique<FixtureRenderer>(m_interface.get(), m_device.get());
  }

  void TearDown() override
  {
    m_scene.reset();
    VulkanTest::TearDown();
  }

  void build(Workload& w, const std::vector<Call>& calls) { buildWorkload(w, calls); }

  // Renders the workload's first pair over a black target with depth 1 and reads the colour back.
  Image render(Workload& w, uint32_t scale = 1)
  {
    m_scene->render(w, Width * scale, Height * scale);
    const std::vector<uint32_t> texels =
        readTexture(*m_scene->graphicsWorker->commandQueue, *m_scene->color->texture, Width * scale, Height * scale);
    Image image;
    image.width = Width * scale;
    image.height = Height * scale;
    image.pixels.resize(texels.size() * 4);
    std::memcpy(image.pixels.data(), texels.data(), image.pixels.size());
    return image;
  }

  std::unique_ptr<FixtureRenderer> m_scene;
};

// A reviewed golden frame, or an empty image when it cannot be read.
Image readGoldenOrEmpty(const std::string& name)
{
  Image image;
  readPNG(goldenFolder() + "/" + name + ".png", image);
  return image;
}

struct GoldenCase
{
  const char* name;
  std::function<std::vector<Call>(FramebufferRendererTest&)> calls;
};

const float Red[4] = {1, 0, 0, 1};
const float Green[4] = {0, 1, 0, 1};
const float Blue[4] = {0, 0, 1, 1};
const float Yellow[4] = {1, 1, 0, 1};
const uint16_t Grey = rgba5551(96, 96, 96, 1);

// One texture format's picture on a 32x32 rectangle, each texel two pixels wide.
GoldenCase formatCase(const char* name, uint32_t fmt, uint32_t siz)
{
  return {name, [fmt, siz](FramebufferRendererTest& test)
          {
            const TMEMImage image = encode(fmt, siz, 16);
            const uint64_t hash = 0x1000 + fmt * 16 + siz;
            test.addTexture(hash, image, 16, fmt == 2 ? TlutRGBA16 : 0);
            RDPTile t = tile(fmt, siz, image.stride, 16, 0, 0);
            return std::vector<Call>{
                fill(pixels(0, 0, Width, Height), Grey),
                texturedRect(pixels(16, 8, 48, 40), t, hash, 16.0f, 16.0f, fmt == 2 ? TlutRGBA16 : 0)};
          }};
}
} // namespace

TEST_F(FramebufferRendererTest, GoldenFrames)
{
  const GoldenCase cases[] = {
      {"fill_rectangles",
       [](FramebufferRendererTest&)
       {
         return std::vector<Call>{fill(pixels(0, 0, Width, Height), rgba5551(16, 32, 96, 1)),
                                  fill(pixels(8, 8, 32, 24), rgba5551(255, 0, 0, 1)),
                                  fill(pixels(24, 16, 56, 40), rgba5551(0, 255, 0, 1))};
       }},
      {"gouraud_triangles",
       [](FramebufferRendererTest&)
       {
         Call left = shaded(pixels(4, 4, 44, 44), Red, Blue);
         Call flat = shaded(pixels(28, 12, 60, 36), Green, Yellow);
         flat.flags = 0;
         return std::vector<Call>{left, flat};
       }},
      formatCase("texture_rgba16", 0, 2),
      formatCase("texture_rgba32", 0, 3),
      formatCase("texture_ia16", 3, 2),
      formatCase("texture_ia8", 3, 1),
      formatCase("texture_ia4", 3, 0),
      formatCase("texture_i8", 4, 1),
      formatCase("texture_i4", 4, 0),
      formatCase("texture_ci8", 2, 1),
      formatCase("texture_ci4", 2, 0),
      {"depth_test_and_decal",
       [](FramebufferRendererTest&)
       {
         // Red in the middle, blue behind it, green in front; the yellow decal lies on red only.
         Call red = shaded(pixels(8, 8, 40, 40), Red, Red, 0.5f);
         red.omL = ZCompare | ZUpdate;
         Call blue = shaded(pixels(24, 4, 60, 28), Blue, Blue, 0.7f);
         blue.omL = ZCompare | ZUpdate;
         Call green = shaded(pixels(4, 28, 28, 44), Green, Green, 0.3f);
         green.omL = ZCompare | ZUpdate;
         Call decal = shaded(pixels(16, 0, 48, 24), Yellow, Yellow, 0.5f);
         decal.omL = ZCompare | ZDecal;
         return std::vector<Call>{red, blue, green, decal};
       }},
      {"two_cycle_combiner",
       [](FramebufferRendererTest&)
       {
         // (shade x prim) x env across a shaded quad.
         Call c = shaded(pixels(4, 4, 60, 44), Yellow, Blue);
         c.cycle0 = modulate(Shade, Prim, Shade, Prim);
         c.cycle1 = {Combined, ZeroB, Env, ZeroD, Combined, AlphaZero, Env, AlphaZero};
         c.omH = TwoCycle;
         setColor(c.params.primColor, 1.0f, 0.5f, 1.0f, 1.0f);
         setColor(c.params.envColor, 1.0f, 1.0f, 0.5f, 1.0f);
         return std::vector<Call>{c};
       }},
      {"alpha_compare",
       [](FramebufferRendererTest& test)
       {
         // IA16 alpha runs from 32 to 242 down the right half; texels below the blend alpha are dropped.
         const TMEMImage image = encode(3, 2, 16);
         test.addTexture(0x2000, image, 16, 0);
         Call c = texturedRect(pixels(16, 8, 48, 40), tile(3, 2, image.stride, 16, 0, 0), 0x2000, 16.0f, 16.0f);
         c.omL = 1;
         setColor(c.params.blendColor, 0.0f, 0.0f, 0.0f, 0.5f);
         return std::vector<Call>{fill(pixels(0, 0, Width, Height), Grey), c};
       }},
      {"fog_blending",
       [](FramebufferRendererTest&)
       {
         // Primitive colour blended towards the fog colour by the shade alpha, from none on the left to full.
         const float clear[4] = {1, 1, 1, 0};
         const float foggy[4] = {1, 1, 1, 1};
         Call c = shaded(pixels(4, 4, 60, 44), clear, foggy);
         c.cycle0 = c.cycle1 = pass(Prim, Prim);
         c.omL = blender(3, 2, 0, 0, 0, 0, 1, 1);
         c.omH = TwoCycle;
         setColor(c.params.primColor, 0.9f, 0.2f, 0.1f, 1.0f);
         setColor(c.params.fogColor, 0.2f, 0.6f, 0.9f, 1.0f);
         return std::vector<Call>{c};
       }},
      {"wrap_mirror_clamp",
       [](FramebufferRendererTest& test)
       {
         // An 8x8 texture over three strips, coordinates from -8 to 24: wrapped, mirrored and clamped.
         const TMEMImage image = encode(0, 2, 8);
         test.addTexture(0x3000, image, 8, 0);
         std::vector<Call> calls = {fill(pixels(0, 0, Width, Height), Grey)};
         const uint32_t modes[3][2] = {{0, 3}, {1, 3}, {2, 0}};
         for (uint32_t i = 0; i < 3; i++)
         {
           Call c = texturedRect(pixels(2 + 21 * int32_t(i), 4, 20 + 21 * int32_t(i), 44),
                                 tile(0, 2, image.stride, 8, modes[i][0], modes[i][1]), 0x3000, 24.0f, 24.0f);
           c.vertices = rectangle(-8.0f, -8.0f, 24.0f, 24.0f);
           calls.push_back(c);
         }
         return calls;
       }},
  };
  for (const GoldenCase& c : cases)
  {
    Workload w;
    build(w, c.calls(*this));
    const Image image = render(w);
    const std::string result = checkGolden(c.name, image, 2);
    EXPECT_TRUE(result.empty()) << result;
  }
}

// HUD rectangles on a 16:9 target with anchors that reach its edges: a block aligned to the left edge, one to the
// right edge (the rectangle offsets that cancel the RDP's own shift already applied, as the host's HUD placement
// records them, with the scissor opened over the wide screen), and one without an origin, which stays compressed
// into the centred 4:3 area; the full-width fill behind them spans the whole target.
TEST_F(FramebufferRendererTest, RectangleAlignmentOnAWideTarget)
{
  Call left = fill(pixels(2, 2, 14, 10), rgba5551(255, 0, 0, 1));
  Call right = fill(pixels(50, 2, 62, 10), rgba5551(0, 255, 0, 1));
  Call centre = fill(pixels(26, 20, 38, 28), rgba5551(0, 0, 255, 1));
  const TMEMImage picture = encode(0, 2, 16);
  addTexture(0x4000, picture, 16, 0);
  const RDPTile pictureTile = tile(0, 2, picture.stride, 16, 0, 0);
  Call leftPicture = texturedRect(pixels(2, 30, 18, 46), pictureTile, 0x4000, 16.0f, 16.0f);
  Call rightPicture = texturedRect(pixels(46, 30, 62, 46), pictureTile, 0x4000, 16.0f, 16.0f);
  left.rectLeftOrigin = left.rectRightOrigin = leftPicture.rectLeftOrigin = leftPicture.rectRightOrigin = 0;
  right.rectLeftOrigin = right.rectRightOrigin = rightPicture.rectLeftOrigin = rightPicture.rectRightOrigin = 1024;
  for (Call* c : {&left, &right, &leftPicture, &rightPicture})
  {
    c->scissorLeftOrigin = 0;
    c->scissorRightOrigin = 1024;
  }
  Workload w;
  build(w, {fill(pixels(0, 0, Width, Height), Grey), left, right, centre, leftPicture, rightPicture});
  m_scene->targetAspectRatio = 16.0f / 9.0f;
  m_scene->extendedAspectFactor = 1.0f;
  const uint32_t wide = 128;
  const uint32_t high = 72;
  m_scene->render(w, wide, high);
  const std::vector<uint32_t> texels =
      readTexture(*m_scene->graphicsWorker->commandQueue, *m_scene->color->texture, wide, high);
  Image image;
  image.width = wide;
  image.height = high;
  image.pixels.resize(texels.size() * 4);
  std::memcpy(image.pixels.data(), texels.data(), image.pixels.size());
  const std::string result = checkGolden("hud_alignment_wide", image, 2);
  EXPECT_TRUE(result.empty()) << result;
  // The left block starts at the target's left edge (within its compressed width), the right one ends at the
  // right edge, the centre block stays around the middle.
  auto red = [&](uint32_t x, uint32_t y) { return image.pixels[(y * wide + x) * 4]; };
  auto green = [&](uint32_t x, uint32_t y) { return image.pixels[(y * wide + x) * 4 + 1]; };
  auto blue = [&](uint32_t x, uint32_t y) { return image.pixels[(y * wide + x) * 4 + 2]; };
  EXPECT_GT(red(5, 9), 200u);
  EXPECT_LT(red(25, 9), 200u) << "the 4:3 area's left block would reach here";
  EXPECT_GT(green(122, 9), 200u);
  EXPECT_LT(green(100, 9), 200u);
  EXPECT_GT(blue(64, 36), 200u);
}

// Where triangles land: a raw RDP square and a transformed square given in framebuffer pixels cover exactly their
// pixels [left, right) x [top, bottom), and colours across a receding quad interpolate with perspective. Before, the
// vertex stage took pixel positions for device coordinates.
TEST_F(FramebufferRendererTest, TrianglesLandOnTheirPixelsWithPerspectiveInterpolation)
{
  const float white[4] = {1, 1, 1, 1};
  const float red[4] = {1, 0, 0, 1};
  const float blue[4] = {0, 0, 1, 1};
  auto pixel = [](const Image& image, int32_t x, int32_t y)
  { return &image.pixels[(size_t(y) * image.width + size_t(x)) * 4]; };
  auto covered = [&](const Image& image, int32_t x, int32_t y) { return pixel(image, x, y)[0] > 128; };

  // A raw square over pixels 4..19 x 4..19; a transformed one at w = 2 over pixels 36..59 x 6..41 (the
  // viewport maps x / w from -1 to 1 over the 64 columns and y / w from 1 to -1 over the 48 rows).
  Call transformedSquare = shaded(pixels(0, 0, Width, Height), white, white);
  transformedSquare.type = ProjectionType::Perspective;
  const float x0 = 0.25f, x1 = 1.75f, y0 = 1.5f, y1 = -1.5f, z = -2.0f;
  transformedSquare.vertices = {{x0, y0, z, 0, 0, 1, 1, 1, 1}, {x1, y0, z, 0, 0, 1, 1, 1, 1},
                                {x0, y1, z, 0, 0, 1, 1, 1, 1}, {x1, y1, z, 0, 0, 1, 1, 1, 1},
                                {x1, y0, z, 0, 0, 1, 1, 1, 1}, {x0, y1, z, 0, 0, 1, 1, 1, 1}};
  // At twice the resolution every edge lands on twice its pixel.
  for (uint32_t scale : {1u, 2u})
  {
    Workload squares;
    build(squares, {shaded(pixels(4, 4, 20, 20), white, white), transformedSquare});
    const Image placed = render(squares, scale);
    const int32_t s = int32_t(scale);
    struct Edge
    {
      int32_t inside[2], outside[2];
    } edges[] = {{{4 * s, 10 * s}, {4 * s - 1, 10 * s}},   {{20 * s - 1, 10 * s}, {20 * s, 10 * s}},
                 {{10 * s, 4 * s}, {10 * s, 4 * s - 1}},   {{10 * s, 20 * s - 1}, {10 * s, 20 * s}}, // raw
                 {{36 * s, 20 * s}, {36 * s - 1, 20 * s}}, {{60 * s - 1, 20 * s}, {60 * s, 20 * s}},
                 {{45 * s, 6 * s}, {45 * s, 6 * s - 1}},   {{45 * s, 42 * s - 1}, {45 * s, 42 * s}}}; // transformed
    for (const Edge& e : edges)
    {
      EXPECT_TRUE(covered(placed, e.inside[0], e.inside[1])) << e.inside[0] << ", " << e.inside[1] << " x" << s;
      EXPECT_FALSE(covered(placed, e.outside[0], e.outside[1])) << e.outside[0] << ", " << e.outside[1] << " x" << s;
    }
  }

  // A quad from w = 1 on the left edge to w = 3 on the right edge, over rows 8..39, red to blue. Halfway across
  // the screen only a quarter of the way is behind: the colour is mostly red, where an affine blend gives half.
  Call receding = shaded(pixels(0, 0, Width, Height), red, blue);
  receding.type = ProjectionType::Perspective;
  const float top = 2.0f / 3.0f;
  const Vertex nearTop = {-1, top, -1, 0, 0, 1, 0, 0, 1}, nearBottom = {-1, -top, -1, 0, 0, 1, 0, 0, 1};
  const Vertex farTop = {3, 3 * top, -3, 0, 0, 0, 0, 1, 1}, farBottom = {3, -3 * top, -3, 0, 0, 0, 0, 1, 1};
  receding.vertices = {nearTop, farTop, nearBottom, farBottom, farTop, nearBottom};
  Workload quad;
  build(quad, {receding});
  const Image shadedQuad = render(quad);
  for (int32_t x : {8, 31, 48})
  {
    // The geometry sits half a pixel right of the pixel grid: pixel x's centre is x / 64 of the way across.
    const float t = float(x) / float(Width);
    const float s = (t / 3.0f) / ((1.0f - t) + t / 3.0f);
    const uint8_t* p = pixel(shadedQuad, x, 24);
    EXPECT_NEAR(p[0], (1.0f - s) * 255.0f, 10.0f) << "red at column " << x;
    EXPECT_NEAR(p[2], s * 255.0f, 10.0f) << "blue at column " << x;
  }
}

// Fill and copy rectangles include their lower-right pixel, as the RDP draws them: recorded with the lower-right
// corner's fraction set (x = 15 as 63, 15.75), a fill covers columns 8..15 and rows 4..9 and a copy of a 16x16
// texture columns 32..47 and rows 4..19, at native and at twice the resolution. Before, the last column and row
// were left out. Fills are clipped to the scissor and to the frame (the validation layer checks the clears).
TEST_F(FramebufferRendererTest, FillAndCopyRectanglesIncludeTheirLowerRightPixel)
{
  constexpr uint32_t CopyCycle = 2u << 20;
  const auto inclusive = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1)
  { return FixedRect(x0 * 4, y0 * 4, x1 * 4 | 3, y1 * 4 | 3); };
  const TMEMImage image = encode(0, 2, 16);
  addTexture(0x4000, image, 16, 0);
  Call copy =
      texturedRect(inclusive(32, 4, 47, 19), tile(0, 2, image.stride, 16, 0, 0), 0x4000, 16.0f, 16.0f, CopyCycle);
  // A fill whose inclusive corner lies one pixel past the frame's lower-right edge, under a scissor of columns
  // 56..63 and rows 40..47: it ends at the frame's edge and stays inside the scissor.
  Call corner = fill(inclusive(50, 36, Width, Height), rgba5551(0, 0, 255, 1));
  corner.scissor = pixels(56, 40, Width, Height);
  const std::vector<Call> calls = {fill(pixels(0, 0, Width, Height), Grey),
                                   fill(inclusive(8, 4, 15, 9), rgba5551(255, 0, 0, 1)), copy, corner};
  for (uint32_t scale : {1u, 2u})
  {
    Workload w;
    build(w, calls);
    const Image frame = render(w, scale);
    const int32_t s = int32_t(scale);
    // The grey background reads 99 in every channel (96 in five bits); the fill and the texture are not grey.
    const auto grey = [&](int32_t x, int32_t y)
    {
      const uint8_t* p = &frame.pixels[(size_t(y) * frame.width + size_t(x)) * 4];
      return std::abs(p[0] - 99) <= 2 && std::abs(p[1] - 99) <= 2 && std::abs(p[2] - 99) <= 2;
    };
    struct Edge
    {
      const char* name;
      int32_t inside[2], outside[2];
    } edges[] = {
        {"fill left", {8, 6}, {7, 6}},
        {"fill right", {15, 6}, {16, 6}},
        {"fill top", {12, 4}, {12, 3}},
        {"fill bottom", {12, 9}, {12, 10}},
        {"copy right", {47, 19}, {48, 19}},
        {"copy bottom", {47, 19}, {47, 20}},
        {"copy left", {33, 12}, {31, 12}},
        {"copy top", {36, 4}, {36, 3}},
        {"scissored fill left", {56, 44}, {55, 44}},
        {"scissored fill top", {60, 40}, {60, 39}},
        {"fill at the frame's corner", {63, 47}, {50, 36}},
    };
    for (const Edge& e : edges)
    {
      for (int32_t d = 0; d < s; d++)
      {
        // Every target pixel of the edge's native pixel.
        const int32_t in[2] = {e.inside[0] * s + d, e.inside[1] * s + d};
        const int32_t out[2] = {e.outside[0] * s + d, e.outside[1] * s + d};
        EXPECT_FALSE(grey(in[0], in[1])) << e.name << " inside at " << in[0] << ", " << in[1] << " x" << s;
        EXPECT_TRUE(grey(out[0], out[1])) << e.name << " outside at " << out[0] << ", " << out[1] << " x" << s;
      }
    }
  }
}

// Whether a pair opens with a fill over a rectangle decides whether what lies under it may be left undrawn: only a
// fill that comes first and whose clipped rectangle (scissor and frame edge included) holds every pixel asked about.
TEST_F(FramebufferRendererTest, APairOpensWithAFillOverOnlyThePixelsItsFirstFillWrites)
{
  const easel::RenderRect frame = {0, 0, int32_t(Width), int32_t(Height)};
  Call scissored = fill(pixels(0, 0, Width, Height), Grey);
  scissored.scissor = pixels(0, 8, Width, Height);
  const struct
  {
    const char* name;
    std::vector<Call> calls;
    easel::RenderRect rect;
    bool covered;
  } cases[] = {
      {"a fill of the frame, the frame", {fill(pixels(0, 0, Width, Height), Grey)}, frame, true},
      {"a fill of the frame, a part", {fill(pixels(0, 0, Width, Height), Grey)}, {8, 4, 20, 30}, true},
      {"a fill past the frame's edge, the frame", {fill(pixels(0, 0, Width + 16, Height + 16), Grey)}, frame, true},
      {"a fill of the top rows, the frame", {fill(pixels(0, 0, Width, 20), Grey)}, frame, false},
      {"a fill of the top rows, a part of them", {fill(pixels(0, 0, Width, 20), Grey)}, {0, 0, 10, 20}, true},
      {"a fill missing the last column, the frame", {fill(pixels(0, 0, Width - 1, Height), Grey)}, frame, false},
      {"a fill under a scissor, the frame", {scissored}, frame, false},
      {"a fill after a rectangle, the frame",
       {shaded(pixels(0, 0, 8, 8), Red, Red), fill(pixels(0, 0, Width, Height), Grey)},
       frame,
       false},
      {"a rectangle only, an empty rectangle", {shaded(pixels(0, 0, 8, 8), Red, Red)}, {4, 4, 4, 4}, false},
  };
  for (const auto& c : cases)
  {
    Workload w;
    build(w, c.calls);
    render(w);
    EXPECT_EQ(m_scene->renderer->startsWithFillOver(0, c.rect), c.covered) << c.name;
  }
}

// A 16-bit fill writes the fill word's high half to even columns and its low half to odd ones, counted from the
// framebuffer's left edge: a red/green word over columns 3..12 (inclusive, so it starts on an odd column) and a
// blue/white word over columns 20..29 under a scissor from column 23. Every pixel is checked at native resolution and
// at twice it. Before, every pixel took the low half.
TEST_F(FramebufferRendererTest, SixteenBitFillsAlternateTheHalvesOfTheFillWord)
{
  const uint16_t red = rgba5551(255, 0, 0, 1), green = rgba5551(0, 255, 0, 1);
  const uint16_t blue = rgba5551(0, 0, 255, 1), white = rgba5551(255, 255, 255, 1);
  const auto inclusive = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1)
  { return FixedRect(x0 * 4, y0 * 4, x1 * 4 | 3, y1 * 4 | 3); };
  Call redGreen = fill(inclusive(3, 2, 12, 5), red);
  redGreen.fillColor = (uint32_t(red) << 16) | green;
  Call blueWhite = fill(inclusive(20, 8, 29, 9), blue);
  blueWhite.fillColor = (uint32_t(blue) << 16) | white;
  blueWhite.scissor = pixels(23, 0, Width, Height);
  const std::vector<Call> calls = {fill(pixels(0, 0, Width, Height), 0), redGreen, blueWhite};

  // The colour a native pixel must have, as BGRA.
  const auto expected = [](int32_t x, int32_t y) -> uint32_t
  {
    if (x >= 3 && x <= 12 && y >= 2 && y <= 5)
    {
      return (x & 1) == 0 ? 0xFFFF0000u : 0xFF00FF00u;
    }
    if (x >= 23 && x <= 29 && y >= 8 && y <= 9)
    {
      return (x & 1) == 0 ? 0xFF0000FFu : 0xFFFFFFFFu;
    }
    return 0xFF000000u;
  };
  for (uint32_t scale : {1u, 2u})
  {
    Workload w;
    build(w, calls);
    const Image frame = render(w, scale);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < frame.height; y++)
    {
      for (uint32_t x = 0; x < frame.width; x++)
      {
        const uint8_t* p = &frame.pixels[(size_t(y) * frame.width + x) * 4];
        const uint32_t bgra = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | 0xFF000000u;
        const uint32_t want = expected(int32_t(x / scale), int32_t(y / scale));
        if (bgra != want && wrong++ < 8)
        {
          ADD_FAILURE() << "pixel " << x << ", " << y << " at x" << scale << ": " << std::hex << bgra << " not "
                        << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "x" << scale;
  }
}

// The debugger's highlight colour travels with every call's render indices, and a highlighted fill is filled with it
// whole (not with the halves of its 16-bit fill word).
TEST_F(FramebufferRendererTest, HighlightedCallsCarryTheirColour)
{
  const uint32_t magenta = packRGBA8({1.0f, 0.0f, 1.0f, 1.0f});
  Call halves = fill(pixels(4, 4, 12, 8), rgba5551(255, 0, 0, 1));
  halves.fillColor = (uint32_t(rgba5551(255, 0, 0, 1)) << 16) | rgba5551(0, 255, 0, 1);
  Workload w;
  build(w, {fill(pixels(0, 0, Width, Height), 0), halves});
  Projection& projection = w.fbPairs[0].projections[0];
  ASSERT_EQ(projection.gameCallCount, 2u);
  projection.gameCalls[1].highlightColor = magenta;
  const Image frame = render(w, 1);
  const std::vector<RenderIndices>& indices = m_scene->renderer->renderIndices;
  ASSERT_EQ(indices.size(), 2u);
  EXPECT_EQ(indices[0].highlightColor, 0u);
  EXPECT_EQ(indices[1].highlightColor, magenta);
  for (uint32_t x = 4; x < 12; x++)
  {
    const uint8_t* p = &frame.pixels[(size_t(5) * frame.width + x) * 4];
    EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{255, 0, 255})) << x;
  }
}

// A texture queued the way a full sync queues a tile's texture (by its tile, decoded as well) is sampled from its
// TMEM copy: before, the slot held the decoded image and the tile read it as TMEM bytes (the cartridge's HUD stayed
// transparent). Queued once per hash until forgotten.
TEST_F(FramebufferRendererTest, TileTextureFromTheTrackerIsSampledFromItsTMEMCopy)
{
  const TMEMImage image = encode(0, 2, 16);
  LoadTile loadTile;
  loadTile.siz = 2;
  loadTile.line = uint16_t(image.stride / 8);
  loadTile.lrs = loadTile.lrt = 15 << 2;
  TextureUploadTracker tracker;
  const uint64_t hash = tracker.uploadTile(image.bytes, loadTile, m_scene->textures.get(), 1, 16, 16, 0);
  EXPECT_EQ(tracker.uploadTile(image.bytes, loadTile, m_scene->textures.get(), 1, 16, 16, 0), hash);
  EXPECT_EQ(tracker.uploadedHashes.size(), 1u);
  m_scene->textures->waitForGPUUploads();

  Workload w;
  build(w, {fill(pixels(0, 0, Width, Height), Grey),
            texturedRect(pixels(16, 8, 48, 40), tile(0, 2, image.stride, 16, 0, 0), hash, 16.0f, 16.0f)});
  const std::string result = compareImages(render(w), readGoldenOrEmpty("texture_rgba16"), 2);
  EXPECT_TRUE(result.empty()) << result;

  tracker.forget({hash, 0x1234});
  EXPECT_TRUE(tracker.uploadedHashes.empty());
}
} // namespace Kiln::test

namespace Kiln::test
{
namespace
{
uint32_t gpuTileTextureIndex(const Workload& w, size_t tile)
{
  uint32_t index = 0;
  std::memcpy(&index, w.drawData.gpuTiles[tile].data() + 32, 4);
  return index;
}
} // namespace

TEST(FramebufferRendererCapacity, GrowsByHalfAndStopsAtTheDeclaredRange)
{
  const uint32_t cases[][3] = {{0, 8192, 1}, {10, 8192, 16}, {16, 8192, 25}, {9000, 8192, 8192}, {20, 16, 16}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(FramebufferRenderer::textureArrayCapacity(c[0], c[1]), c[2]) << c[0] << " slots in use";
  }
}

// More textures than the array may hold: the array stops at its range, nothing is written past it, and a tile of
// a texture beyond it samples slot 0.
TEST_F(FramebufferRendererTest, TextureSlotsPastTheArrayAreNeverBound)
{
  m_scene->renderer->maxTextureSlots = 16;
  const TMEMImage image = encode(0, 2, 8);
  for (uint64_t hash = 1; hash <= 17; hash++)
  {
    addTexture(hash, image, 8, 0);
  }
  Workload w;
  build(w, {texturedRect(pixels(0, 0, 16, 16), tile(0, 2, image.stride, 8, 0, 0), 17, 8.0f, 8.0f),
            texturedRect(pixels(16, 0, 32, 16), tile(0, 2, image.stride, 8, 0, 0), 3, 8.0f, 8.0f)});
  render(w);
  ASSERT_NE(m_scene->renderer->textureArraySet, nullptr);
  EXPECT_EQ(m_scene->renderer->textureArraySet->capacity, 16u);
  EXPECT_EQ(m_scene->renderer->textureCount, 17u);
  EXPECT_EQ(gpuTileTextureIndex(w, 0), 0u);
  EXPECT_EQ(gpuTileTextureIndex(w, 1), 2u);
  EXPECT_EQ(m_scene->renderer->boundSlotVersions.size(), 17u);
  EXPECT_EQ(m_scene->renderer->boundSlotVersions[16], 0u) << "slot 16 lies past the array";
}

// 65 vertices through the vertex processing pass: two groups, every vertex written, then two edits.
TEST_F(FramebufferRendererTest, VertexPassWritesEveryVertexThenTheEdits)
{
  constexpr uint32_t Count = 65;
  Workload w;
  build(w, {});
  DrawData& d = w.drawData;
  for (uint32_t i = 0; i < Count; i++)
  {
    d.srcPos.insert(d.srcPos.end(), {float(i), float(2 * i), 0.5f});
    d.srcVel.insert(d.srcVel.end(), {0.0f, 0.0f, 0.0f});
    d.srcTc.insert(d.srcTc.end(), {float(i), 1.0f});
    d.srcTcVel.insert(d.srcTcVel.end(), {0.0f, 0.0f});
    d.srcColNorm.insert(d.srcColNorm.end(), {uint8_t(i), 128, 255, 51});
    d.srcViewProjIndices.push_back(0);
    d.srcWorldIndices.push_back(0);
    d.srcFogIndices.push_back(0);
    d.srcLightIndices.push_back(0);
    d.srcLightCounts.push_back(0);
    d.srcLookAtIndices.push_back(0);
  }
  // Vertex 5 moves to (12.5, -3); vertex 7 gets depth 0.25.
  d.modifyPos = {5u << 1, (50u << 16) | uint16_t(-12), (7u << 1) | 1u, 16384u};
  w.updateDrawDataCounts();

  RenderWorker* worker = m_scene->graphicsWorker.get();
  m_scene->buffers.uploadDrawData(w, worker, m_scene->drawUploader.get());
  m_scene->buffers.reserveVertexBuffers(w, worker);
  BufferUploadRequest viewProj;
  viewProj.data = d.viewProjTransforms.data();
  viewProj.end = d.viewProjTransforms.size();
  viewProj.stride = 64;
  viewProj.gpuBufferFlags = easel::RenderBufferFlag::STORAGE;
  viewProj.target = &m_scene->buffers.drawBuffers[WorkloadBuffers::ViewProjTransforms];
  BufferUploadRequest world = viewProj;
  world.data = d.worldTransforms.data();
  world.end = d.worldTransforms.size();
  world.target = &m_scene->buffers.drawBuffers[WorkloadBuffers::WorldTransforms];
  m_scene->tileUploader->submit(worker, {viewProj, world});
  for (OutputBuffer& output : m_scene->buffers.vertexOutputs)
  {
    output.offset = 0;
  }
  m_scene->vertexPass->prepare({worker, &d, &m_scene->buffers, 0.0f, 1.0f});
  EXPECT_EQ(m_scene->vertexPass->processParams.vertexStart, 0u);
  EXPECT_EQ(m_scene->vertexPass->processParams.vertexCount, Count);
  EXPECT_EQ(m_scene->vertexPass->modifyParams.modifyCount, 2u);
  EXPECT_EQ(m_scene->buffers.vertexOutputs[WorkloadBuffers::ScreenPositions].offset, 16u * Count);
  EXPECT_EQ(m_scene->buffers.vertexOutputs[WorkloadBuffers::TextureCoordinates].offset, 8u * Count);
  EXPECT_EQ(m_scene->buffers.vertexOutputs[WorkloadBuffers::Colors].offset, 16u * Count);

  auto readback = buffer(16 * Count, easel::RenderHeapType::READBACK, easel::RenderBufferFlag::NONE);
  easel::RenderBuffer* positions = m_scene->buffers.vertexOutputs[WorkloadBuffers::ScreenPositions].buffer.get();
  easel::RenderCommandList* list = worker->commandList.get();
  list->begin();
  for (BufferUploader* uploader : {m_scene->drawUploader.get(), m_scene->tileUploader.get()})
  {
    uploader->recordBarriersBefore(list);
    uploader->recordCopies(list);
    uploader->recordBarriersAfter(list);
  }
  m_scene->vertexPass->record(worker, *m_scene->library, m_scene->buffers);
  const easel::RenderBufferBarrier copy = {positions, easel::RenderBufferAccess::READ};
  list->barriers(easel::RenderBarrierStage::COPY, &copy, 1, nullptr, 0);
  list->copyBufferRegion(easel::RenderBufferReference(readback.get()), easel::RenderBufferReference(positions),
                         16 * Count);
  list->end();
  m_scene->drawUploader->waitForIdle();
  m_scene->tileUploader->waitForIdle();
  worker->execute();
  worker->wait();

  std::vector<float> result(4 * Count);
  std::memcpy(result.data(), readback->map(), result.size() * 4);
  readback->unmap();
  for (uint32_t i = 0; i < Count; i++)
  {
    float expected[4] = {float(i), -float(2 * i), 0.5f, 1.0f};
    if (i == 5)
    {
      expected[0] = 12.5f;
      expected[1] = -3.0f;
    }
    if (i == 7)
    {
      expected[2] = 0.25f;
    }
    for (uint32_t k = 0; k < 4; k++)
    {
      EXPECT_FLOAT_EQ(result[4 * i + k], expected[k]) << "vertex " << i << " component " << k;
    }
  }
}
} // namespace Kiln::test

namespace Kiln::test
{
namespace
{
using Kind = FramebufferRenderer::DrawKind;

// A transformed triangle draw of n triangles.
Call transformed(uint32_t triangles)
{
  Call c;
  c.type = ProjectionType::Perspective;
  c.cycle0 = c.cycle1 = pass(Shade, Shade);
  c.vertices.resize(3 * triangles);
  return c;
}
} // namespace

// Draw records of one pair: vertex Z test groups, the call allowance, pipelines and fills.
TEST_F(FramebufferRendererTest, DrawRecordsOfAPair)
{
  Workload w;
  build(w, {transformed(1), transformed(4), transformed(6), transformed(2), fill(pixels(0, 0, 8, 8), 0xF801),
            transformed(3)});
  // The second call opens a vertex Z test group, the fourth closes it.
  Projection& projection = w.fbPairs[0].projections[0];
  projection.gameCalls[0].callDesc.vertexTestZ = 1;
  projection.gameCalls[0].callDesc.vertexTestIndex = 9;
  projection.gameCalls[0].firstIndex = 30;
  projection.gameCalls[3].callDesc.vertexTestZ = 2;
  // The fill makes a rectangle projection; the last call is in a transformed projection of its own.
  ASSERT_EQ(w.fbPairs[0].projectionCount, 3u);
  GameCall& copy = w.fbPairs[0].projections[2].gameCalls[0];
  copy.firstIndex = 60;
  copy.callDesc.otherModeH = 2u << 20;
  copy.callDesc.otherModeL = ZCompare | ZUpdate | 0x100;

  RenderFramebufferCache::Description description;
  description.colorKey = {ColorAddress, Width, 2, 1};
  description.depthKey = {DepthAddress, Width, 2, 2};
  FramebufferPairDraw draw;
  draw.worker = m_scene->graphicsWorker.get();
  draw.framebuffers = &m_scene->framebuffers->get(description, m_scene->color.get(), m_scene->depth.get());
  draw.workload = &w;
  draw.buffers = &m_scene->buffers;
  draw.shaderCache = m_scene->shaders.get();
  draw.framebufferWidth = Width;
  draw.targetWidth = Width;
  draw.targetHeight = Height;
  draw.resolutionScale[0] = draw.resolutionScale[1] = 2.0f;
  draw.drawCallAllowance = w.gameCallCount;
  m_scene->renderer->resetFramebuffers(m_scene->graphicsWorker.get(), false, 1.0f, easel::RenderMultisampling());
  m_scene->renderer->addFramebufferPair(draw);

  const std::vector<FramebufferRenderer::DrawRecord>& records = m_scene->renderer->drawRecords;
  ASSERT_EQ(records.size(), 6u);
  ASSERT_EQ(m_scene->renderer->renderIndices.size(), 6u);
  EXPECT_EQ(records[0].kind, Kind::TestZBegin);
  EXPECT_EQ(records[0].testZ.indexCount, 30u);
  EXPECT_EQ(records[0].testZ.srcIndexStart, 33u);
  EXPECT_EQ(records[0].testZ.dstIndexStart, 0u);
  EXPECT_EQ(records[0].testZ.vertexIndex, 9u);
  EXPECT_FLOAT_EQ(records[0].testZ.resolutionScale[0], 2.0f);
  EXPECT_EQ(records[1].kind, Kind::IndexedTriangles);
  EXPECT_EQ(records[1].start, 0u);
  EXPECT_EQ(records[1].flags, FramebufferRenderer::InsideTestZ);
  EXPECT_EQ(records[2].start, 12u);
  EXPECT_EQ(records[2].flags, FramebufferRenderer::InsideTestZ);
  EXPECT_EQ(records[3].kind, Kind::TestZEnd);
  EXPECT_EQ(records[4].kind, Kind::Fill);
  EXPECT_FLOAT_EQ(records[4].fillColor[0], 1.0f);
  EXPECT_FLOAT_EQ(records[4].fillColor[1], 0.0f);
  EXPECT_FLOAT_EQ(records[4].fillColor[3], 1.0f);
  EXPECT_EQ(records[4].clearRect.right, 16) << "fills are placed at the target's scale";
  EXPECT_EQ(records[5].kind, Kind::IndexedTriangles);
  EXPECT_EQ(records[5].start, 60u);
  EXPECT_EQ(records[5].flags, 0);
  EXPECT_EQ(records[5].pipeline, m_scene->uber->getPipeline(false, false, false))
      << "copy mode neither tests nor writes depth, and writes texel alpha whatever its coverage destination";
  EXPECT_EQ(records[1].pipeline, m_scene->uber->getPipeline(false, false, false));
  EXPECT_EQ(m_scene->renderer->pairs[0].passes.size(), 1u);
  EXPECT_EQ(m_scene->renderer->pairs[0].drawLists[0].size(), 6u);

  // An allowance of two calls, then a first projection without scissor: its four calls are neither added nor
  // counted.
  m_scene->renderer->resetFramebuffers(m_scene->graphicsWorker.get(), false, 1.0f, easel::RenderMultisampling());
  draw.drawCallAllowance = 2;
  m_scene->renderer->addFramebufferPair(draw);
  EXPECT_EQ(m_scene->renderer->drawRecords.size(), 2u);
  m_scene->renderer->resetFramebuffers(m_scene->graphicsWorker.get(), false, 1.0f, easel::RenderMultisampling());
  projection.scissor = FixedRect();
  draw.drawCallAllowance = 2;
  m_scene->renderer->addFramebufferPair(draw);
  ASSERT_EQ(m_scene->renderer->drawRecords.size(), 2u);
  EXPECT_EQ(m_scene->renderer->drawRecords[0].kind, Kind::Fill);
}

// A fill in a pair without colour image clears depth to the decoded fill word.
TEST_F(FramebufferRendererTest, FillWithoutColourClearsDepth)
{
  Workload w;
  build(w, {fill(pixels(0, 0, Width, Height), 0x8000)});
  RenderFramebufferCache::Description description;
  description.depthKey = {DepthAddress, Width, 2, 2};
  FramebufferPairDraw draw;
  draw.worker = m_scene->graphicsWorker.get();
  draw.framebuffers = &m_scene->framebuffers->get(description, nullptr, m_scene->depth.get());
  draw.workload = &w;
  draw.buffers = &m_scene->buffers;
  draw.shaderCache = m_scene->shaders.get();
  draw.framebufferWidth = Width;
  draw.targetWidth = Width;
  draw.targetHeight = Height;
  draw.drawCallAllowance = 1;
  m_scene->renderer->resetFramebuffers(m_scene->graphicsWorker.get(), false, 1.0f, easel::RenderMultisampling());
  m_scene->renderer->addFramebufferPair(draw);
  ASSERT_EQ(m_scene->renderer->drawRecords.size(), 1u);
  EXPECT_FLOAT_EQ(m_scene->renderer->drawRecords[0].fillColor[0], decodeN64Depth(0x8000));
}
} // namespace Kiln::test

namespace Kiln::test
{
// A call whose vertices lie past the recorded ones is not drawn.
TEST_F(FramebufferRendererTest, DrawsPastTheRecordedVerticesAreSkipped)
{
  Workload empty;
  build(empty, {});
  const Image background = render(empty);

  Workload w;
  build(w, {shaded(pixels(4, 4, 44, 44), Red, Blue)});
  w.fbPairs[0].projections[0].gameCalls[0].firstVertex = 3;
  const Image image = render(w);
  EXPECT_EQ(compareImages(image, background, 0), "");
}
} // namespace Kiln::test
