// The fog pass on display-list fixtures: the fog word for a projection, the edits of each mode and their
// exact restore, the projection grouping and the settings.
#include "host/gfx/passes/fog.h"
#include "tests/host/gfx/passes/dl_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk::test
{
namespace
{

constexpr std::uint32_t s_list = 0x10000;
constexpr std::uint32_t s_sub = 0x11000;
constexpr std::uint32_t s_matrices = 0x20000;
constexpr std::uint32_t s_fog = 0xDB080000;
constexpr std::uint32_t s_set_geometry = 0xD9FFFFFF;
constexpr std::uint32_t s_fog_geometry = 0x00010000;

// A perspective projection of far / near = (p + 1) / (p - 1)... given as the two terms of column 2 and 3 over 256,
// so the stored fixed-point values are exact.
void projection(float m[16], double ratio_plus_one, double ratio_minus_one)
{
  identity(m);
  m[10] = float(-ratio_plus_one / 256.0);
  m[11] = float(-ratio_minus_one / 256.0);
  m[14] = -0.5f;
  m[15] = 0.0f;
}

class FogTest : public testing::Test
{
protected:
  void SetUp() override { fog::reset(); }
  void TearDown() override { fog::reset(); }

  void run() { gfx::walk_display_list(rdram.bytes.data(), s_list | 0x80000000u, {pass.begin(rdram.bytes.data())}); }
  std::string stats() const { return fog::stats_line(*pass.statistics()); }

  // A projection of ratio r at slot i of the matrices, loaded by the writer, then n fogged triangles.
  void fogged_view(ListWriter& w, int slot, double ratio, int triangles)
  {
    float m[16];
    projection(m, ratio + 1.0, ratio - 1.0);
    const std::uint32_t address = s_matrices + 64 * std::uint32_t(slot);
    rdram.matrix(address, m);
    w.cmd(gbi::s_mtx_projection_load, address);
    for (int i = 0; i < triangles; ++i)
      w.cmd(gbi::s_tri1, 0);
  }

  Rdram rdram;
  fog::FogPass pass;
};

TEST_F(FogTest, FogWordForRatio)
{
  struct Case
  {
    double ratio;
    float start;
    std::uint32_t word;
  };
  const Case cases[] = {
      {10.0, 0.7f, 0x0A80F680}, {10.0, 0.5f, 0x0480FC80},
      {2.0, 0.7f, 0x012BFFD5},  {1000.0, 0.7f, 0x7D008400}, // the start lies past 996: the game's own word
      {1.0, 0.7f, 0x7D008400},                              // no depth range
  };
  for (const Case& c : cases)
    EXPECT_EQ(fog::fog_word_for_ratio(c.ratio, c.start), c.word) << c.ratio << " " << c.start;
}

TEST_F(FogTest, ProjectionRatio)
{
  float m[16];
  projection(m, 11.0, 9.0);
  EXPECT_DOUBLE_EQ(fog::projection_ratio(m), 10.0);
  orthographic(m);
  EXPECT_EQ(fog::projection_ratio(m), 0.0);
  // The depth terms in row 1 instead of row 2 are found there.
  projection(m, 11.0, 9.0);
  std::swap(m[6], m[10]);
  std::swap(m[7], m[11]);
  EXPECT_DOUBLE_EQ(fog::projection_ratio(m), 10.0);
}

TEST_F(FogTest, ModesAndStart)
{
  EXPECT_TRUE(fog::is_valid_mode("soft"));
  EXPECT_FALSE(fog::is_valid_mode("Soft"));
  EXPECT_FALSE(fog::is_valid_mode(""));
  struct Case
  {
    const char* mode;
    float start;
    const char* name;
    float start_after;
  };
  const Case cases[] = {
      {"soft", 0.5f, "soft", 0.5f},          {"off", 0.0f, "off", 0.5f},
      {"soft", 1.0f, "soft", 0.5f},          {"Soft", 0.3f, "original", 0.3f},
      {"original", -1.0f, "original", 0.3f},
  };
  for (const Case& c : cases)
  {
    fog::set_mode(c.mode, c.start);
    EXPECT_EQ(fog::mode_name(), c.name) << c.mode;
    EXPECT_FLOAT_EQ(fog::soft_start(), c.start_after) << c.mode << " " << c.start;
  }
}

TEST_F(FogTest, OffAndOriginalRestoreTheExactWords)
{
  // The fog word in the list and in a list called through segment 6; a foreign fog word is never touched.
  ListWriter(rdram, s_sub).cmd(s_fog, fog::s_game_word).cmd(s_fog, 0x12345678).cmd(gbi::s_end, 0);
  ListWriter(rdram, s_list)
      .cmd(gbi::segment(6), s_sub - 0x100)
      .cmd(s_fog, fog::s_game_word)
      .cmd(gbi::s_call, 0x06000100)
      .cmd(gbi::s_end, 0);
  const std::vector<std::uint8_t> before = rdram.bytes;

  run();
  EXPECT_EQ(stats().rfind("fog=original start=0.70 tasks=0 found=0 edits=0 dirty=0 outstanding=0 walks=0", 0), 0u)
      << "original with nothing changed walks nothing";

  fog::set_mode("off", 0.0f);
  run();
  EXPECT_EQ(rdram.word(s_list + 12), 0u);
  EXPECT_EQ(rdram.word(s_sub + 4), 0u);
  EXPECT_EQ(rdram.word(s_sub + 12), 0x12345678u);
  EXPECT_EQ(stats(), "fog=off start=0.70 tasks=1 found=2 edits=2 dirty=1 outstanding=2 walks=1 last: "
                     "r=0.0 cmds=2 word=00000000");
  EXPECT_TRUE(pass.is_known_word(0));

  // The next frame's list holds the edited words again: found, nothing more to write.
  run();
  EXPECT_EQ(stats().rfind("fog=off start=0.70 tasks=2 found=4 edits=2", 0), 0u);

  fog::set_mode("original", 0.0f);
  run();
  EXPECT_EQ(rdram.bytes, before);
  EXPECT_EQ(stats().rfind("fog=original start=0.70 tasks=3 found=6 edits=4 dirty=0 outstanding=0 walks=3", 0), 0u)
      << stats();
  // Clean again: the next task is not walked.
  run();
  EXPECT_NE(stats().find("walks=3"), std::string::npos);
}

TEST_F(FogTest, SoftStartsTheFogAtTheStartOfTheProjectionsDepth)
{
  ListWriter w(rdram, s_list);
  w.cmd(s_set_geometry, s_fog_geometry).cmd(s_fog, fog::s_game_word);
  fogged_view(w, 0, 10.0, 3);
  w.cmd(gbi::s_end, 0);
  const std::vector<std::uint8_t> before = rdram.bytes;

  fog::set_mode("soft", 0.7f);
  run();
  EXPECT_EQ(rdram.word(s_list + 12), 0x0A80F680u);
  EXPECT_NE(stats().find("last: r=10.0 cmds=1 word=0A80F680"), std::string::npos) << stats();

  // A new start rewrites the pass's own word; original puts back the game's.
  fog::set_mode("soft", 0.5f);
  run();
  EXPECT_EQ(rdram.word(s_list + 12), 0x0480FC80u);
  fog::set_mode("original", 0.0f);
  run();
  EXPECT_EQ(rdram.bytes, before);
}

TEST_F(FogTest, SoftPicksTheProjectionGroupWithTheMostFoggedTriangles)
{
  struct Case
  {
    const char* what;
    std::vector<std::pair<double, int>> views; // ratio, fogged triangles
    bool fog_bit;
    std::uint32_t word;
  };
  const Case cases[] = {
      {"100 and 100.5 group (50) and beat 5 (40)",
       {{100.0, 30}, {5.0, 40}, {100.5, 20}},
       true,
       fog::fog_word_for_ratio(100.0, 0.7f)},
      {"5 wins alone", {{100.0, 30}, {5.0, 40}}, true, fog::fog_word_for_ratio(5.0, 0.7f)},
      {"a tie goes to the first", {{5.0, 10}, {10.0, 10}}, true, fog::fog_word_for_ratio(5.0, 0.7f)},
      {"no fogged triangles", {{10.0, 10}}, false, fog::s_game_word},
      {"orthographic only", {{1.0, 10}}, true, fog::s_game_word},
  };
  for (const Case& c : cases)
  {
    fog::reset();
    rdram = Rdram();
    ListWriter w(rdram, s_list);
    w.cmd(s_set_geometry, c.fog_bit ? s_fog_geometry : 0).cmd(s_fog, fog::s_game_word);
    int slot = 0;
    for (const auto& [ratio, triangles] : c.views)
      fogged_view(w, slot++, ratio, triangles);
    w.cmd(gbi::s_end, 0);
    fog::set_mode("soft", 0.7f);
    run();
    EXPECT_EQ(rdram.word(s_list + 12), c.word) << c.what;
  }
}

TEST_F(FogTest, ForgetsEditsTheGameOverwrote)
{
  ListWriter(rdram, s_list).cmd(s_fog, fog::s_game_word).cmd(gbi::s_end, 0);
  fog::set_mode("off", 0.0f);
  run();
  // The game builds its next frame over the list: the edit is gone, nothing is restored over the new words.
  ListWriter(rdram, s_list).cmd(gbi::s_tri1, 0).cmd(gbi::s_end, 0);
  EXPECT_TRUE(pass.prune_edits(rdram.bytes.data()));
  fog::set_mode("original", 0.0f);
  run();
  EXPECT_EQ(rdram.word(s_list), gbi::s_tri1);
  EXPECT_NE(stats().find("dirty=0 outstanding=0"), std::string::npos) << stats();
}

TEST_F(FogTest, EndlessAndBrokenListsEnd)
{
  // A list that calls itself, one that branches to itself and one that jumps out of RDRAM.
  ListWriter(rdram, s_list).cmd(s_fog, fog::s_game_word).cmd(gbi::s_call, s_list);
  fog::set_mode("off", 0.0f);
  run();
  EXPECT_EQ(rdram.word(s_list + 4), 0u);
  ListWriter(rdram, s_list).cmd(s_fog, fog::s_game_word).cmd(gbi::s_branch, s_list);
  run();
  ListWriter(rdram, s_list).cmd(s_fog, fog::s_game_word).cmd(gbi::s_branch, 0x00FFFFF8);
  run();
  EXPECT_EQ(rdram.word(s_list + 4), 0u);
  EXPECT_EQ(pass.begin(nullptr), nullptr);
}

} // namespace
} // namespace vesk::test
