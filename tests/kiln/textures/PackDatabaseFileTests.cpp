// A pack's kiln.json written through kiln.json.new and kiln.json.old, and read back from whichever of them a
// save cut between its renames leaves.
#include "kiln/textures/FileSystem.h"
#include "kiln/textures/PackDatabaseFile.h"
#include "kiln/textures/ReplacementMap.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <optional>

namespace KilnTest
{
namespace
{
namespace fs = std::filesystem;
using vesk::test::read_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

// Builds a one-entry database whose only path is the given text, so the path that `loadedPath`
// reads back shows which of the three files was used.
std::string databaseText(const std::string& path)
{
  return R"({"textures": [{"path": ")" + path + R"(", "hashes": {"kiln": "0000000000000001"}}]})";
}

// The path of the database's only entry, or nothing when no database was read.
std::optional<std::string> loadedPath(const fs::path& folder)
{
  // `readPackDatabase` chooses between kiln.json, kiln.json.new and kiln.json.old by itself, and
  // an empty byte vector is taken here to mean that none of them gave a usable database.
  const Kiln::FileSystemDirectory pack(folder);
  const std::vector<uint8_t> bytes = Kiln::readPackDatabase(pack);
  if (bytes.empty())
  {
    return std::nullopt;
  }
  Kiln::ReplacementDatabase database;
  from_json(nlohmann::json::parse(bytes.begin(), bytes.end()), database);
  // `at(0)` throws on an empty entry list, but every complete file written by these tests holds
  // exactly one entry.
  return database.textures.at(0).path;
}

TEST(PackDatabaseFile, AMissingDatabaseIsReadFromTheNewFileElseTheOldOne)
{
  // Each case names which of the three files exist and what they hold, the path expected back, and
  // the exact standard-error text; an empty message means nothing may be printed.
  struct Case
  {
    const char* name;
    const char* current; // nullptr: no such file
    const char* written;
    const char* previous;
    std::optional<std::string> loaded;
    const char* message;
  };
  const std::string fromNew = "kiln.json is missing; the database is read from kiln.json.new.\n";
  const std::string fromOld = "kiln.json is missing; the database is read from kiln.json.old.\n";
  // A message is expected only when kiln.json is absent and a fallback file actually supplied the
  // database; a damaged kiln.json.new with no kiln.json.old yields no database and no message.
  const Case cases[] = {
      {"a save that ended", "current", nullptr, "previous", "current", ""},
      {"cut between the renames", nullptr, "written", "previous", "written", fromNew.c_str()},
      {"cut while writing after such a cut", nullptr, "damaged", "previous", "previous", fromOld.c_str()},
      {"the first save, cut while writing", nullptr, "damaged", nullptr, std::nullopt, ""},
      {"no database at all", nullptr, nullptr, nullptr, std::nullopt, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto put = [&](const char* name, const char* path)
    {
      if (path != nullptr)
      {
        // "damaged" is written as the first 20 characters of a complete database, which cannot
        // parse as JSON.
        write_file(folder / name,
                   std::string(path) == "damaged" ? databaseText("cut").substr(0, 20) : databaseText(path));
      }
    };
    put("kiln.json", c.current);
    put("kiln.json.new", c.written);
    put("kiln.json.old", c.previous);
    ::testing::internal::CaptureStderr();
    const std::optional<std::string> loaded = loadedPath(folder.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(loaded, c.loaded);
  }
}

TEST(PackDatabaseFile, SavingKeepsThePreviousDatabaseAsTheOldFile)
{
  TempFolder folder;
  Kiln::ReplacementMap map;
  map.database.textures.push_back({"first.dds", {"0000000000000001", ""}});
  // The first save into an empty folder has no kiln.json to move aside, so no kiln.json.old may
  // appear.
  ASSERT_TRUE(Kiln::savePackDatabase(folder.path(), map));
  EXPECT_FALSE(fs::exists(folder / "kiln.json.old")) << "there was no database to keep";
  const std::string first = read_file(folder / "kiln.json");
  map.database.textures[0].path = "second.dds";
  // The second save must move the first kiln.json to kiln.json.old and leave no kiln.json.new
  // behind once its renames finish.
  ASSERT_TRUE(Kiln::savePackDatabase(folder.path(), map));
  EXPECT_EQ(read_file(folder / "kiln.json.old"), first);
  EXPECT_FALSE(fs::exists(folder / "kiln.json.new"));
  EXPECT_EQ(loadedPath(folder.path()), "second.dds");
}
} // namespace
} // namespace KilnTest
