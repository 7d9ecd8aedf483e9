/*
 * Reads mod packages, which are zip archives (from a file or from memory) or plain folders, by
 * entry name through one interface. Each read reports Read, Missing, Failed or TooLarge, and the
 * output is left empty on anything but Read. Constructors report problems through the error
 * out-parameter instead of throwing, so the object exists even when opening failed. A zip handle
 * whose archive did not open answers every read with Failed and has_entry with false. The folder
 * handle checks each name against the archive's name rules and walks it one part at a time without
 * following links. The file also turns ModOpenError codes into text and builds a ModEntry from a
 * parsed manifest.
 */
#include "libxrt/src/mods/mod_package.h"

#include "common/platform.h"
#include "common/regular_files.h"

#include <cstdio>
#include <iterator>
#include <system_error>

namespace xrt::mods
{
namespace fs = std::filesystem;

// Every enumerator has its own text. The return after the switch covers a value cast from an
// integer outside the enum: 21 gives "Unknown mod opening error: 21".
std::string mod_open_error_to_string(ModOpenError error)
{
  switch (error)
  {
  case ModOpenError::Good:
    return "Good";
  case ModOpenError::DoesNotExist:
    return "Mod does not exist";
  case ModOpenError::NotAFileOrFolder:
    return "Mod is not a file or folder";
  case ModOpenError::FileError:
    return "Error reading mod file(s)";
  case ModOpenError::InvalidZip:
    return "Mod is an invalid zip file";
  case ModOpenError::NoManifest:
    return "Mod is missing a mod.json";
  case ModOpenError::FailedToParseManifest:
    return "Failed to parse mod's mod.json";
  case ModOpenError::InvalidManifestSchema:
    return "Mod's mod.json has an invalid schema";
  case ModOpenError::IncorrectManifestFieldType:
    return "Incorrect type for field in mod.json";
  case ModOpenError::MissingConfigSchemaField:
    return "Missing required field in config schema in mod.json";
  case ModOpenError::IncorrectConfigSchemaType:
    return "Incorrect type for field in config schema in mod.json";
  case ModOpenError::InvalidConfigSchemaDefault:
    return "Invalid default for option in config schema in mod.json";
  case ModOpenError::InvalidVersionString:
    return "Invalid version string in mod.json";
  case ModOpenError::InvalidMinimumXrtVersionString:
    return "Invalid minimum xrt version string in mod.json";
  case ModOpenError::InvalidDependencyString:
    return "Invalid dependency string in mod.json";
  case ModOpenError::MissingManifestField:
    return "Missing required field in mod.json";
  case ModOpenError::DuplicateMod:
    return "Duplicate mod found";
  case ModOpenError::WrongGame:
    return "Mod is for a different game";
  case ModOpenError::InvalidDisableOptionDependency:
    return "Invalid disable option dependency in mod.json";
  case ModOpenError::InvalidHideOptionDependency:
    return "Invalid hidden option dependency in mod.json";
  case ModOpenError::DuplicateEnumStrings:
    return "Duplicate enum strings found in mod.json (enum strings are case insensitive)";
  }
  return "Unknown mod opening error: " + std::to_string(static_cast<std::int32_t>(error));
}

namespace
{

// Invalid, and any value the switch does not name, both become InvalidZip.
ModOpenError from_zip_error(vesk::zip::OpenError error)
{
  switch (error)
  {
  case vesk::zip::OpenError::None:
    return ModOpenError::Good;
  case vesk::zip::OpenError::Unreadable:
    return ModOpenError::FileError;
  case vesk::zip::OpenError::Invalid:
    break;
  }
  return ModOpenError::InvalidZip;
}

} // namespace

// error is assigned in every case and is Good only when the archive opened. The caller must check
// it, because the handle is built either way.
ZipModFileHandle::ZipModFileHandle(const fs::path& path, ModOpenError& error)
{
  vesk::zip::OpenError zip_error = vesk::zip::OpenError::None;
  m_archive = vesk::zip::Archive::open_file(path, zip_error);
  error = from_zip_error(zip_error);
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error)
{
  vesk::zip::OpenError zip_error = vesk::zip::OpenError::None;
  m_archive = vesk::zip::Archive::open_memory(bytes, zip_error);
  error = from_zip_error(zip_error);
}

// Corrupt and I/O errors both collapse into Failed. NotFound stays Missing, so callers can tell an
// absent entry from a broken one.
EntryStatus ZipModFileHandle::read_entry(const std::string& name, std::vector<std::uint8_t>& bytes,
                                         std::uint64_t max_size)
{
  bytes.clear();
  if (!m_archive)
    return EntryStatus::Failed;
  switch (m_archive->read(name, bytes, max_size))
  {
  case vesk::zip::ReadError::None:
    return EntryStatus::Read;
  case vesk::zip::ReadError::NotFound:
    return EntryStatus::Missing;
  case vesk::zip::ReadError::TooLarge:
    return EntryStatus::TooLarge;
  case vesk::zip::ReadError::Corrupt:
  case vesk::zip::ReadError::IoError:
    break;
  }
  return EntryStatus::Failed;
}

bool ZipModFileHandle::has_entry(const std::string& name)
{
  return m_archive && m_archive->find(name) != nullptr;
}

// A failed status query gives FileError. A path that is anything other than a directory, such as a
// plain file, gives NotAFileOrFolder.
LooseModFileHandle::LooseModFileHandle(const fs::path& path, ModOpenError& error) : m_root_path(path)
{
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec)
    error = ModOpenError::FileError;
  else if (!fs::is_directory(status))
    error = ModOpenError::NotAFileOrFolder;
  else
    error = ModOpenError::Good;
}

// Example: "textures/a.png" needs "textures" to be a real directory, not a link to one, and
// "a.png" to be a regular file, not a link. A name whose last part is a directory gives nothing.
std::optional<fs::path> LooseModFileHandle::entry_path(const std::string& name) const
{
  if (!vesk::zip::Archive::is_safe_name(name))
    return std::nullopt;
  // Every step below the mod's folder is looked at without following links: a linked sub-folder or file
  // would lead out of it.
  fs::path path = m_root_path;
  const fs::path relative = vesk::platform::path_from_utf8(name);
  for (auto part = relative.begin(); part != relative.end(); ++part)
  {
    path /= *part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    const bool last = std::next(part) == relative.end();
    if (ec || !(last ? fs::is_regular_file(status) : fs::is_directory(status)))
      return std::nullopt;
  }
  return path;
}

// Every reason entry_path rejects a name (unsafe, a link, absent, wrong type) is reported as
// Missing, not Failed.
EntryStatus LooseModFileHandle::read_entry(const std::string& name, std::vector<std::uint8_t>& bytes,
                                           std::uint64_t max_size)
{
  bytes.clear();
  const auto path = entry_path(name);
  if (!path)
    return EntryStatus::Missing;
  std::FILE* file = vesk::open_regular_file(*path, "rb");
  if (!file)
    return EntryStatus::Failed;
  // Read in chunks up to the cap, so neither a lying size nor a growing file sizes the buffer.
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  bool too_large = false;
  // The cap is checked before each chunk is kept. With max_size of 1 MiB, sixteen 65536-byte
  // chunks reach exactly 1048576 and are accepted. A seventeenth read of 1 byte makes 1048577,
  // which exceeds the cap and gives TooLarge.
  while (!too_large && (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
  {
    too_large = bytes.size() + got > max_size;
    if (!too_large)
      bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // ferror is read before fclose, since the stream is gone afterwards. On either failure the
  // partial bytes are cleared so the empty-unless-Read rule holds.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (too_large || failed)
  {
    bytes.clear();
    return too_large ? EntryStatus::TooLarge : EntryStatus::Failed;
  }
  return EntryStatus::Read;
}

// Shares entry_path with read_entry, so the two agree on which names exist. True does not promise
// that the file can be read.
bool LooseModFileHandle::has_entry(const std::string& name)
{
  return entry_path(name).has_value();
}

// The parameters come in a different order from the members (game indices before content types).
// The initialiser list follows member order. Members not listed, such as the export maps, code
// handle and recompiler context, start default-constructed.
ModEntry::ModEntry(ModManifest&& manifest, config::Config&& mod_config, std::vector<std::size_t>&& indices,
                   std::vector<std::size_t>&& held_content_types, std::vector<std::uint8_t>&& thumbnail_bytes,
                   bool toggleable)
    : ModManifest(std::move(manifest)), config(std::move(mod_config)), content_types(std::move(held_content_types)),
      thumbnail(std::move(thumbnail_bytes)), game_indices(std::move(indices)), runtime_toggleable(toggleable)
{
}

} // namespace xrt::mods
