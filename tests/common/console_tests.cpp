// Outside text made fit for one printed line: control bytes and bytes that are not valid UTF-8 escaped, valid UTF-8
// kept, and excerpts cut at a whole character.
#include "common/console.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using namespace std::string_literals;

TEST(Console, EscapesControlBytesAndInvalidUTF8)
{
  struct Case
  {
    const char* name;
    std::string text;
    std::string shown;
  };
  // The s suffix makes the control-bytes text a std::string, so its embedded \0 is kept rather
  // than ending the literal. "a\xFF" and "b" are split so that b is not read as a further hex
  // digit of the escape. Each byte of an overlong form, a surrogate or a code point past U+10FFFF
  // is escaped on its own.
  const Case cases[] = {
      {"plain", "volume = 80", "volume = 80"},
      {"control bytes", "a\0b\r\x1B\x7F"s, "a\\x00b\\x0D\\x1B\\x7F"},
      {"valid UTF-8 of two, three and four bytes", "na\xC3\xAFve \xE6\x97\xA5 \xF0\x9F\x99\x82",
       "na\xC3\xAFve \xE6\x97\xA5 \xF0\x9F\x99\x82"},
      {"a byte that starts nothing",
       "a\xFF"
       "b",
       "a\\xFFb"},
      {"a stray continuation byte", "\x80x", "\\x80x"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a sequence cut short at the end", "\xE6\x97", "\\xE6\\x97"},
      {"a sequence broken by ASCII", "\xE6z\xA5", "\\xE6z\\xA5"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vesk::escape_control_bytes(c.text), c.shown);
  }
}

// max_bytes counts bytes of the input, and "..." is added beyond it. With "ab" followed by a
// three-byte character and a limit of 4, the character would end at byte 5, so only "ab..." is
// shown. Each invalid byte counts as one byte even though it prints as four characters.
TEST(Console, ExcerptsEndAtAWholeCharacter)
{
  struct Case
  {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"short enough", "abc", 3, "abc"},
      {"cut", "abcd", 3, "abc..."},
      {"a character that would be split is left out", "ab\xE6\x97\xA5", 4, "ab..."},
      {"a character that fits whole", "ab\xE6\x97\xA5z", 5, "ab\xE6\x97\xA5..."},
      {"invalid bytes are cut one by one", std::string(10, '\x80'), 4, "\\x80\\x80\\x80\\x80..."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vesk::shown_excerpt(c.text, c.max_bytes), c.shown);
  }
}
} // namespace
