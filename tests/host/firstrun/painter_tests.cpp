#include "host/firstrun/ui_window.h"

#include <deque>
#include <gtest/gtest.h>

namespace vesk::ui
{
namespace
{

using Lines = std::vector<std::string>;

TEST(WrapText, Cases)
{
  struct Case
  {
    std::string text;
    int width;
    Lines lines;
  };
  const Case cases[] = {
      {"one two three", 8, {"one two", "three"}},
      {"a  b\n\nc\n", 20, {"a b", "", "c"}},                                        // runs collapse, blank lines stay
      {"  indented words wrap here", 12, {"  indented", "  words wrap", "  here"}}, // indent on every line
      {"abcdefghijklmnopqrstuvwxyz", 10, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      {"xx abcdefghijklmnop", 10, {"xx abcdefg", "hijklmnop"}},          // long word fills the line first
      {"xxxxx abcdefghijklmnop", 10, {"xxxxx", "abcdefghij", "klmnop"}}, // 4 columns left: new line
      {"h\xC3\xA9h\xC3\xA9 abcdefghi",
       9,
       {"h\xC3\xA9h\xC3\xA9", "abcdefghi"}}, // a word counts characters, the line bytes
      {"h\xC3\xA9h\xC3\xA9h\xC3\xA9h\xC3\xA9h", 9, {"h\xC3\xA9h\xC3\xA9h\xC3\xA9h\xC3\xA9h"}}, // 9 characters fit
      {"line\r\nnext", 20, {"line", "next"}},
      {"   ", 20, {""}},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text;
  }
  // A width below 8 counts as 8; an indent as wide as the line still ends.
  EXPECT_EQ(wrap_text("abcdefghij", 3), (Lines{"abcdefgh", "ij"}));
  EXPECT_FALSE(wrap_text(std::string(20, ' ') + "word", 10).empty());
}

TEST(Painter, ElapsedKindColoursAndGlyphs)
{
  EXPECT_EQ(format_elapsed(0.9), "0:00");
  EXPECT_EQ(format_elapsed(61.5), "1:01");
  EXPECT_EQ(format_elapsed(3600), "60:00");
  EXPECT_EQ(kind_colour(1).r, 242);
  EXPECT_EQ(kind_colour(2).r, 255);
  EXPECT_EQ(kind_colour(3).g, 195);
  EXPECT_EQ(kind_colour(7).r, 233);
  // "A" and "g" as drawn; "g" has its descender in rows 7 and 8.
  const auto& a = glyph_cells('A' - 32);
  EXPECT_EQ(a[0], 0x0E);
  EXPECT_EQ(a[3], 0x1F);
  EXPECT_EQ(a[7], 0);
  const auto& g = glyph_cells('g' - 32);
  EXPECT_EQ(g[7], 0x01);
  EXPECT_EQ(g[8], 0x0E);
  EXPECT_EQ(glyph_cells(95)[1], 0x01); // check mark
  for (int glyph = 1; glyph < 95; ++glyph)
  {
    int lit = 0;
    for (unsigned char row : glyph_cells(glyph))
    {
      lit += row != 0;
    }
    EXPECT_GT(lit, 0) << "glyph " << glyph << " is empty";
  }
}

TEST(Script, ItemsNamesAndValues)
{
  std::deque<ScriptAction> queue;
  load_script("waitpage=welcome||pick=/a=b c.z64|quit|", queue);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0].name, "waitpage");
  EXPECT_EQ(queue[0].value, "welcome");
  EXPECT_EQ(queue[1].name, "pick");
  EXPECT_EQ(queue[1].value, "/a=b c.z64");
  EXPECT_EQ(queue[2].name, "quit");
  EXPECT_EQ(queue[2].value, "");
}

} // namespace
} // namespace vesk::ui
