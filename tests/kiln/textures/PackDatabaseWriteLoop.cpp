// The writer and the checker of the pack database's kill loop (scripts/packs-kill-loop.sh).
//   kiln_pack_database_write_loop write <folder>: saves a pack database into the folder again and again, each
//     save with other paths, until it is killed; prints "writing" after the first save.
//   kiln_pack_database_write_loop check <folder>: exit 0 when the folder pack loads a complete database (every
//     entry of one save).
#include "kiln/textures/FileSystem.h"
#include "kiln/textures/PackDatabaseFile.h"
#include "kiln/textures/ReplacementMap.h"

#include <cstdio>
#include <exception>
#include <string>

namespace
{
constexpr size_t EntryCount = 64;

int writeLoop(const std::filesystem::path& folder)
{
  std::filesystem::create_directories(folder);
  Kiln::ReplacementMap map;
  for (uint64_t round = 0;; round++)
  {
    map.database.textures.clear();
    for (size_t i = 0; i < EntryCount; i++)
    {
      Kiln::ReplacementTexture texture;
      texture.path = "round" + std::to_string(round) + "/texture" + std::to_string(i) + ".dds";
      texture.hashes.kiln = Kiln::ReplacementDatabase::hashToString(i + 1);
      map.database.textures.push_back(texture);
    }
    if (!Kiln::savePackDatabase(folder, map))
    {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
    if (round == 0)
    {
      std::printf("writing\n");
      std::fflush(stdout);
    }
  }
}

bool complete(const std::filesystem::path& folder)
{
  const Kiln::FileSystemDirectory pack(folder);
  const std::vector<uint8_t> bytes = Kiln::readPackDatabase(pack);
  if (bytes.empty())
  {
    std::fprintf(stderr, "no database in %s\n", folder.c_str());
    return false;
  }
  try
  {
    Kiln::ReplacementDatabase database;
    from_json(nlohmann::json::parse(bytes.begin(), bytes.end()), database);
    const bool whole = database.textures.size() == EntryCount &&
                       database.textures.back().hashes.kiln == Kiln::ReplacementDatabase::hashToString(EntryCount);
    if (!whole)
    {
      std::fprintf(stderr, "%zu of %zu entries\n", database.textures.size(), EntryCount);
    }
    return whole;
  }
  catch (const std::exception& error)
  {
    std::fprintf(stderr, "damaged database (%zu bytes): %s\n", bytes.size(), error.what());
    return false;
  }
}
} // namespace

int main(int argc, char** argv)
{
  if (argc == 3 && std::string(argv[1]) == "write")
  {
    return writeLoop(argv[2]);
  }
  if (argc == 3 && std::string(argv[1]) == "check")
  {
    return complete(argv[2]) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: kiln_pack_database_write_loop write|check <folder>\n");
  return 2;
}
