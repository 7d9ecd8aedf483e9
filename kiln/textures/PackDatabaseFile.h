// A pack's files read whole, and its database file "kiln.json" written and read so that a save cut short at
// any moment leaves a complete database to load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Kiln
{
class FileSystem;
class ReplacementMap;

// Reads a whole pack file; an empty vector when it is missing, unreadable, larger than FileSystem::MaxFileSize or
// too large to allocate (the last two with a message on standard error).
std::vector<uint8_t> readPackFile(const FileSystem& fileSystem, const std::string& path);
// Why readPackFile gave nothing, for a file it names.
constexpr const char* UnreadablePackFileText = "the file is empty, missing or could not be read";

// The text of the pack's database: "kiln.json"; when that is missing (a save cut between its renames), the
// first of "kiln.json.new" and "kiln.json.old" that reads as a database, with a message. Empty when there is
// none.
std::vector<uint8_t> readPackDatabase(const FileSystem& fileSystem);

// Writes the map's database into the folder: "kiln.json.new" is written and flushed to the disk with the
// folder, then "kiln.json" becomes "kiln.json.old" and "kiln.json.new" becomes "kiln.json". False when a
// step fails (a failed rename prints the system's message); the new file then stays as written.
bool savePackDatabase(const std::filesystem::path& folder, const ReplacementMap& replacementMap);
} // namespace Kiln
