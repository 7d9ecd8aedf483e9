// libFuzzer harness: a pack's "kiln.json" read as the pack loader reads it, resolved against a small fixed pack and
// written back.
#include "kiln/textures/FileSystem.h"
#include "kiln/textures/ReplacementDatabase.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
// A pack of a few files held in memory.
class FixedPack final : public Kiln::FileSystem
{
public:
  // Walks s_files by index; the end iterator sits at index s_files.size().
  class Iterator final : public Kiln::FileSystemIteratorImplementation
  {
  public:
    explicit Iterator(size_t index) : m_index(index) {}
    const std::string& value() override { return s_files[m_index]; }
    void increment() override { m_index++; }
    bool equals(const Kiln::FileSystemIteratorImplementation& other) const override
    {
      // Casts the other side to Iterator, so only iterators of this pack may be compared.
      return static_cast<const Iterator&>(other).m_index == m_index;
    }

  private:
    size_t m_index = 0;
  };

  Kiln::FileSystemIterator begin() override { return Kiln::FileSystemIterator(std::make_shared<Iterator>(0)); }
  Kiln::FileSystemIterator end() override
  {
    return Kiln::FileSystemIterator(std::make_shared<Iterator>(s_files.size()));
  }
  // No file content can be read: load always fails, and getSize reports 1 for a listed path and 0
  // otherwise.
  bool load(const std::string&, uint8_t*, uint64_t) const override { return false; }
  uint64_t getSize(const std::string& path) const override { return exists(path) ? 1 : 0; }
  bool exists(const std::string& path) const override
  {
    for (const std::string& file : s_files)
    {
      if (file == path)
      {
        return true;
      }
    }
    return false;
  }
  // A listed path is returned as is; any other path gives an empty string.
  std::string makeCanonical(const std::string& path) const override { return exists(path) ? path : std::string(); }

private:
  static const std::vector<std::string> s_files;
};

// Names with and without a folder, a backslash path and a .bmp give the resolver several kinds of
// path to match.
const std::vector<std::string> FixedPack::s_files = {
    "a.png", "tex/0000000000001111.png", "tex/0000000000002222.dds", "rice/N#ABCD#3#1_x.png", "b\\c.dds", "d.bmp"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // JSON errors from parsing or from_json end the run quietly; any other exception still reaches
  // the fuzzer.
  try
  {
    Kiln::ReplacementDatabase database;
    from_json(nlohmann::json::parse(data, data + size), database);
    FixedPack pack;
    Kiln::ReplacementResolvedPathMap resolved;
    std::set<std::string> preloads;
    // Paths are resolved first, since operations and shifts are resolved against the resolved map.
    database.resolvePaths(pack, 0, resolved, &preloads);
    database.resolveOperations(resolved);
    database.resolveShifts(resolved);
    const nlohmann::json written = database;
    Kiln::ReplacementDatabase back;
    // The written database must parse again into a fresh database; a failure here is caught like
    // any other JSON error.
    from_json(nlohmann::json::parse(written.dump(4)), back);
  }
  catch (const nlohmann::json::exception&)
  {
  }
  return 0;
}
