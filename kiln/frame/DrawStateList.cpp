/*
 * Reads and writes the one-line text form of a DrawState. parseDrawState tells the three line
 * shapes apart by field count and first word, cutting the line with splitFields and checking each
 * field with readNumber and readTarget; formatDrawState writes the same shapes, so its output
 * parses back to an equal state. readDrawStateList runs the parser over each line of a file,
 * dropping lines that fail and repeats of earlier states.
 */
#include "kiln/frame/DrawStateList.h"

#include "common/regular_files.h"
#include "kiln/shaders/RasterShader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace Kiln
{
namespace
{

// Splits on single spaces; false when the line does not have exactly count fields.
bool splitFields(std::string_view line, std::string_view* fields, size_t count)
{
  size_t found = 0;
  while (!line.empty())
  {
    const size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    // An empty field comes from a leading or doubled space; a field past count means too many:
    // "library rgba8 4" yields three fields and fails with a count of 4.
    if (field.empty() || found == count)
    {
      return false;
    }
    fields[found++] = field;
    if (space == std::string_view::npos)
    {
      break;
    }
    line.remove_prefix(space + 1);
    // A trailing space leaves nothing after it, so the line fails.
    if (line.empty())
    {
      return false;
    }
  }
  return found == count;
}

bool readNumber(std::string_view text, uint32_t& value, int base)
{
  const char* end = text.data() + text.size();
  // The whole field must be read: "12x" stops early, an empty field fails in from_chars, and a
  // value beyond uint32_t reports out of range.
  const auto [last, error] = std::from_chars(text.data(), end, value, base);
  return error == std::errc() && last == end;
}

bool readTarget(std::string_view color, std::string_view samples, DrawState& state)
{
  if (color == "rgba8" || color == "rgba16")
  {
    state.highColor = color == "rgba16";
  }
  else
  {
    return false;
  }
  return readNumber(samples, state.sampleCount, 10) &&
         (state.sampleCount == 1 || state.sampleCount == 2 || state.sampleCount == 4 || state.sampleCount == 8);
}

} // namespace

std::optional<DrawState> parseDrawState(std::string_view line)
{
  // Strips the CR of a CRLF line end.
  if (!line.empty() && line.back() == '\r')
  {
    line.remove_suffix(1);
  }
  DrawState state;
  std::string_view fields[8];
  // Eight slots fit the longest shape; each attempt overwrites them from the first.
  if (splitFields(line, fields, 4) && fields[0] == "uber")
  {
    if (!readNumber(fields[1], state.uberSlot, 10) || state.uberSlot >= RasterShaderUber::PipelineCount ||
        !readTarget(fields[2], fields[3], state))
    {
      return std::nullopt;
    }
    return state;
  }
  if (splitFields(line, fields, 3) && fields[0] == "library")
  {
    state.kind = DrawStateKind::Library;
    if (!readTarget(fields[1], fields[2], state))
    {
      return std::nullopt;
    }
    return state;
  }
  if (splitFields(line, fields, 8) && fields[0] == "shader")
  {
    state.kind = DrawStateKind::Specialised;
    uint32_t* words[] = {&state.description.ccL, &state.description.ccH, &state.description.omL, &state.description.omH,
                         &state.description.flags};
    for (size_t i = 0; i < std::size(words); i++)
    {
      // Exactly eight hex digits, the width %08x writes, so "ff" fails here even though it reads
      // as a number.
      if (fields[1 + i].size() != 8 || !readNumber(fields[1 + i], *words[i], 16))
      {
        return std::nullopt;
      }
    }
    if (!readTarget(fields[6], fields[7], state))
    {
      return std::nullopt;
    }
    return state;
  }
  return std::nullopt;
}

std::string formatDrawState(const DrawState& state)
{
  // The longest line, a shader line with a ten-digit sample count, is 69 characters.
  char line[96];
  const char* color = state.highColor ? "rgba16" : "rgba8";
  switch (state.kind)
  {
  case DrawStateKind::Specialised:
  {
    const ShaderDescription& d = state.description;
    std::snprintf(line, sizeof line, "shader %08x %08x %08x %08x %08x %s %u", d.ccL, d.ccH, d.omL, d.omH, d.flags,
                  color, state.sampleCount);
    break;
  }
  case DrawStateKind::Library:
    std::snprintf(line, sizeof line, "library %s %u", color, state.sampleCount);
    break;
  case DrawStateKind::Ubershader:
    std::snprintf(line, sizeof line, "uber %u %s %u", state.uberSlot, color, state.sampleCount);
    break;
  }
  return line;
}

std::vector<DrawState> readDrawStateList(const std::filesystem::path& path)
{
  std::vector<DrawState> states;
  std::vector<uint8_t> bytes;
  if (!vesk::read_file(path, bytes))
  {
    return states;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t start = 0;
  while (start < text.size())
  {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text.
    if (end == std::string_view::npos)
    {
      end = text.size();
    }
    const std::optional<DrawState> state = parseDrawState(text.substr(start, end - start));
    // A linear search drops repeats, keeping each state where it first appeared.
    if (state && std::find(states.begin(), states.end(), *state) == states.end())
    {
      states.push_back(*state);
    }
    // After a final newline start equals the size, so no empty line is parsed.
    start = end + 1;
  }
  return states;
}

} // namespace Kiln
