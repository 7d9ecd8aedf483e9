/*
 * Reads pack files whole through a FileSystem, and reads and writes the pack database.
 * readPackDatabase reads the main file with readPackFile and, only when that file is absent, tries
 * the ".new" and ".old" side files, accepting one only if readsAsDatabase parses it.
 * savePackDatabase gives the encoding to replace_file_with, naming the temporary and previous
 * copies with those same suffixes.
 */
#include "kiln/textures/PackDatabaseFile.h"

#include "common/file_replace.h"
#include "kiln/textures/FileSystem.h"
#include "kiln/textures/ReplacementDatabase.h"
#include "kiln/textures/ReplacementMap.h"

#include <cstdio>
#include <sstream>

namespace Kiln
{
namespace
{
const std::string NewSuffix = ".new";
const std::string OldSuffix = ".old";

// Parsing throws on malformed JSON and from_json throws on values of the wrong type, so catching
// any std::exception turns both into false; the parsed database is thrown away.
bool readsAsDatabase(const std::vector<uint8_t>& bytes)
{
  try
  {
    ReplacementDatabase database;
    from_json(nlohmann::json::parse(bytes.begin(), bytes.end()), database);
    return true;
  }
  catch (const std::exception&)
  {
    return false;
  }
}
} // namespace

std::vector<uint8_t> readPackFile(const FileSystem& fileSystem, const std::string& path)
{
  std::vector<uint8_t> bytes;
  // Exceptions from the size query, the allocation or the load are reported and give an empty
  // vector, so callers only test for emptiness.
  try
  {
    const uint64_t size = fileSystem.getSize(path);
    // An empty file returns the same empty vector as a missing one.
    if (size == 0)
    {
      return bytes;
    }
    bytes.resize(size_t(size));
    if (!fileSystem.load(path, bytes.data(), size))
    {
      // A failed load clears the buffer rather than return it partly filled.
      bytes.clear();
    }
  }
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "Failed to read %s: %s\n", path.c_str(), error.what());
    bytes = {};
  }
  return bytes;
}

std::vector<uint8_t> readPackDatabase(const FileSystem& fileSystem)
{
  std::vector<uint8_t> bytes = readPackFile(fileSystem, ReplacementDatabaseFilename);
  // A main file that exists keeps its result even when that result is empty; the side files are
  // tried only when it is absent.
  if (!bytes.empty() || fileSystem.exists(ReplacementDatabaseFilename))
  {
    return bytes;
  }
  // A ".new" that parses wins; one that does not parse falls through to ".old".
  for (const std::string& suffix : {NewSuffix, OldSuffix})
  {
    const std::string name = ReplacementDatabaseFilename + suffix;
    bytes = readPackFile(fileSystem, name);
    if (!bytes.empty() && readsAsDatabase(bytes))
    {
      std::fprintf(stderr, "%s is missing; the database is read from %s.\n", ReplacementDatabaseFilename.c_str(),
                   name.c_str());
      return bytes;
    }
  }
  return {};
}

bool savePackDatabase(const std::filesystem::path& folder, const ReplacementMap& replacementMap)
{
  vesk::FileReplace how;
  how.temporary = folder / (ReplacementDatabaseFilename + NewSuffix);
  how.previous = folder / (ReplacementDatabaseFilename + OldSuffix);
  how.text = true;
  how.remove_temporary_on_failure = false;
  how.sync_folder = true;
  // Separates an encoding failure, which saveDatabase has already printed, from a failed file
  // step, whose message is printed below.
  bool encoded = false;
  const vesk::ReplaceResult result = vesk::replace_file_with(
      folder / ReplacementDatabaseFilename,
      [&](std::FILE* file)
      {
        std::ostringstream stream;
        encoded = replacementMap.saveDatabase(stream);
        const std::string text = stream.str();
        // The callback reports success only when the text encoded and every byte of it was
        // written.
        return encoded && std::fwrite(text.data(), 1, text.size(), file) == text.size();
      },
      how);
  if (!result && encoded)
  {
    std::fprintf(stderr, "%s\n", result.message.c_str());
  }
  return result.ok();
}
} // namespace Kiln
