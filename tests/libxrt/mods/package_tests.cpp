// Opening mod packages: zip files, folders and embedded archives, with every refusal the scan reports.
#include "libxrt/src/mods/registry.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

namespace
{

using namespace xrt::mods;
using vesk::test::make_zip;
using vesk::test::TempFolder;
using vesk::test::write_file;
using vesk::test::ZipMember;

// Builds a minimal valid mod.json. Passing a game other than "game", the only one SetUp registers,
// gives a manifest that the registry refuses with WrongGame.
std::string manifest(const std::string& id, const std::string& game = "game")
{
  return R"({"game_id":")" + game + R"(","id":")" + id +
         R"(","display_name":"Shown","version":"1.0.0","authors":["me"],"minimum_xrt_version":"0.1.0"})";
}

// Each test gets a new temporary folder and registry, so ids taken in one test don't affect
// another.
class Packages : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::filesystem::create_directories(m_folder / "mod_config");
    // Option files go to the mod_config folder. The runtime version given here, 0.2.0, is at or
    // above the 0.1.0 minimum that every manifest in this file asks for.
    xrt::config::set_storage_environment({m_folder.path(), m_folder / "mod_config", {0, 2, 0, ""}});
    m_registry.register_game("game");
  }

  ModOpenError open(const std::filesystem::path& path)
  {
    // Cleared first so each check sees only the param that this call writes.
    m_param.clear();
    return m_registry.open_mod_from_path(path, m_param, {}, true);
  }

  void write_zip(const std::string& name, const std::vector<ZipMember>& members)
  {
    write_file(m_folder / name, make_zip(members));
  }

  TempFolder m_folder;
  ModRegistry m_registry;
  std::string m_param;
};

// Opens one zip package and one folder package, and checks what each contributes: thumbnail,
// content types, toggling and path lookups.
TEST_F(Packages, ZipAndFolderPackagesOpen)
{
  write_zip("a.vxm", {{"mod.json", manifest("zip_mod"), 8},
                      {"thumb.dds", "DDS", 0},
                      {"thumb.png", "PNG", 0},
                      {"mod_syms.bin", "", 0},
                      {"patch.bps", "", 93}});
  std::filesystem::create_directories(m_folder / "loose");
  write_file(m_folder / "loose" / "mod.json", manifest("loose_mod"));
  write_file(m_folder / "loose" / "thumb.png", "PNG");
  ASSERT_EQ(open(m_folder / "a.vxm"), ModOpenError::Good) << m_param;
  ASSERT_EQ(open(m_folder / "loose"), ModOpenError::Good) << m_param;
  ASSERT_EQ(m_registry.num_opened_mods(), 2u);
  const ModEntry& zipped = m_registry.opened_mod(0);
  EXPECT_EQ(zipped.mod_id, "zip_mod");
  // The zip has both thumb.dds and thumb.png, and the DDS bytes are the ones kept.
  EXPECT_EQ(std::string(zipped.thumbnail.begin(), zipped.thumbnail.end()), "DDS");
  EXPECT_EQ(zipped.content_types, (std::vector<std::size_t>{0, 1}));
  // The zip package cannot be toggled at runtime, while the folder package at 380 can.
  EXPECT_FALSE(zipped.runtime_toggleable);
  EXPECT_EQ(zipped.config.get_mod_version(), "1.0.0");
  const ModEntry& loose = m_registry.opened_mod(1);
  EXPECT_EQ(std::string(loose.thumbnail.begin(), loose.thumbnail.end()), "PNG");
  EXPECT_TRUE(loose.runtime_toggleable);
  // The lookup takes the bare file name, while get_mod_path_by_id returns the full path the mod
  // was opened from.
  EXPECT_EQ(m_registry.get_mod_id_from_path("a.vxm"), "zip_mod");
  EXPECT_EQ(m_registry.get_mod_path_by_id("loose_mod"), m_folder / "loose");
}

// Every case expects a refusal with its own code and param, and none of them leaves an opened mod
// behind.
TEST_F(Packages, Refusals)
{
  write_file(m_folder / "text.vxm", "not a zip");
  write_zip("nested.vxm", {{"sub/mod.json", manifest("a"), 8}});
  write_zip("capital.vxm", {{"Mod.json", manifest("a"), 8}});
  // (1 << 20) + 1 is 1,048,577 bytes, one byte over 1 MiB; a manifest of that size is refused with
  // FileError rather than parsed.
  write_zip("big.vxm", {{"mod.json", std::string((1 << 20) + 1, ' '), 8}});
  write_zip("lying.vxm", {{"mod.json", manifest("a"), 8, 0xFFFFFF00u}});
  write_zip("huge_thumb.vxm", {{"mod.json", manifest("thumbs"), 8}, {"thumb.png", "", 8, 0x7FFFFFFFu}});
  write_zip("bad_thumb.vxm", {{"mod.json", manifest("bad_thumb"), 8}, {"thumb.dds", "x", 0, std::nullopt, 1u}});
  write_zip("other_game.vxm", {{"mod.json", manifest("wrong", "another"), 8}});
  write_zip("wrong_again.vxm", {{"mod.json", manifest("wrong"), 8}});
  write_zip("bad_json.vxm", {{"mod.json", "{", 8}});
  std::filesystem::create_directories(m_folder / "empty_folder");
  struct Case
  {
    const char* path;
    ModOpenError error;
    const char* param;
  };
  // "nested" shows that mod.json must sit at the package root. "capital" shows the name match is
  // case-sensitive. A missing path and a non-zip file get distinct codes.
  const Case cases[] = {
      {"missing.vxm", ModOpenError::DoesNotExist, ""},
      {"text.vxm", ModOpenError::InvalidZip, ""},
      {"nested.vxm", ModOpenError::NoManifest, ""},
      {"capital.vxm", ModOpenError::NoManifest, ""},
      {"big.vxm", ModOpenError::FileError, ""},
      {"lying.vxm", ModOpenError::FileError, ""},
      {"other_game.vxm", ModOpenError::WrongGame, "another"},
      // The refused mod's id still counts as taken.
      {"wrong_again.vxm", ModOpenError::DuplicateMod, "wrong"},
      {"bad_json.vxm", ModOpenError::FailedToParseManifest, ""},
      {"huge_thumb.vxm", ModOpenError::FileError, ""},
      {"empty_folder", ModOpenError::NoManifest, ""},
  };
  for (const Case& c : cases)
  {
    // gtest evaluates the streamed message only when the expectation fails, so the second open
    // runs only then, to name the code it returns.
    EXPECT_EQ(open(m_folder / c.path), c.error) << c.path << ": " << mod_open_error_to_string(open(m_folder / c.path));
    EXPECT_EQ(m_param, c.param) << c.path;
  }
  // The other_game mod was refused even though its id stays taken, so it adds nothing to the
  // opened count.
  EXPECT_EQ(m_registry.num_opened_mods(), 0u);
  // A damaged thumbnail is left out; the mod opens.
  EXPECT_EQ(open(m_folder / "bad_thumb.vxm"), ModOpenError::Good);
  EXPECT_TRUE(m_registry.opened_mod(0).thumbnail.empty());
  // /dev/null exists but is neither a regular file nor a folder; the guard skips the check where
  // that path does not exist.
  if (std::filesystem::exists("/dev/null"))
  {
    EXPECT_EQ(open("/dev/null"), ModOpenError::NotAFileOrFolder);
  }
}

// As the test's name and results show, the false argument lets a .zip with no mod.json open, with
// every field filled from defaults.
TEST_F(Packages, ContainerWithoutManifestRequirement)
{
  ASSERT_TRUE(m_registry.add_container_type("zip", {1}, false));
  m_registry.register_game("second");
  const auto mods = m_folder / "mods";
  std::filesystem::create_directories(mods);
  write_file(mods / "plain.zip", make_zip({{"patch.bps", "BPS1", 0}, {"mod_syms.bin", "", 0}}));
  ::testing::internal::CaptureStdout();
  // The scan prints a line per entry; capturing stdout keeps that out of the test output, and the
  // captured text is discarded at 442.
  EXPECT_TRUE(m_registry.scan_mod_folder(mods).empty());
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(m_registry.num_opened_mods(), 1u);
  const ModEntry& mod = m_registry.opened_mod(0);
  // With no manifest, the id and display name both come from the file name without its extension.
  EXPECT_EQ(mod.mod_id, "plain");
  EXPECT_EQ(mod.display_name, "plain");
  EXPECT_EQ(mod.authors, std::vector<std::string>{"Unknown"});
  EXPECT_EQ(mod.version.to_string(), "0.0.0");
  EXPECT_TRUE(mod.enabled_by_default);
  // Both registered games, "game" and "second", are attached to the manifest-less mod.
  EXPECT_EQ(mod.game_indices.size(), 2u);
  EXPECT_EQ(mod.content_types, std::vector<std::size_t>{1}); // only the container's content type is looked for
}

// A package handle only reaches names inside its own root. Outside, absolute or linked names read
// as Missing rather than as errors.
TEST_F(Packages, NamesNeverLeaveThePackage)
{
  write_file(m_folder / "secret", "outside");
  std::filesystem::create_directories(m_folder / "mods" / "loose");
  write_file(m_folder / "mods" / "loose" / "mod.json", manifest("loose"));
  ModOpenError error = ModOpenError::Good;
  // The handle reports a failure through error, not by throwing, so error is checked before the
  // handle is used.
  LooseModFileHandle folder(m_folder / "mods" / "loose", error);
  ASSERT_EQ(error, ModOpenError::Good);
  std::vector<std::uint8_t> bytes;
  for (const char* name : {"../../secret", "/etc/passwd", "sub/../../../secret"})
  {
    // 1 << 20 is a 1,048,576-byte cap, far above these small files, so only the name decides the
    // result.
    EXPECT_EQ(folder.read_entry(name, bytes, 1 << 20), EntryStatus::Missing) << name;
    EXPECT_FALSE(folder.has_entry(name)) << name;
  }
  // A symbolic link inside the folder is not a file of the package, nor is a file below a linked sub-folder.
  std::filesystem::create_symlink(m_folder / "secret", m_folder / "mods" / "loose" / "thumb.png");
  EXPECT_EQ(folder.read_entry("thumb.png", bytes, 1 << 20), EntryStatus::Missing);
  std::filesystem::create_directories(m_folder / "outside" / "deeper");
  write_file(m_folder / "outside" / "mod_syms.bin", "outside");
  write_file(m_folder / "outside" / "deeper" / "mod_binary.bin", "outside");
  std::filesystem::create_directories(m_folder / "mods" / "loose" / "real");
  std::filesystem::create_directory_symlink(m_folder / "outside", m_folder / "mods" / "loose" / "linked");
  std::filesystem::create_directory_symlink(m_folder / "outside", m_folder / "mods" / "loose" / "real" / "linked");
  for (const char* name : {"linked/mod_syms.bin", "linked/deeper/mod_binary.bin", "real/linked/mod_syms.bin"})
  {
    EXPECT_EQ(folder.read_entry(name, bytes, 1 << 20), EntryStatus::Missing) << name;
    EXPECT_FALSE(folder.has_entry(name)) << name;
  }
  write_file(m_folder / "mods" / "loose" / "real" / "inside.bin", "inside");
  // A real sub-folder still works, so it is links that are refused, not every name with a slash.
  EXPECT_EQ(folder.read_entry("real/inside.bin", bytes, 1 << 20), EntryStatus::Read);

  // The zip still opens with a member named "../secret", but that member can't be reached by name.
  const std::string zip = make_zip({{"../secret", "evil", 0}, {"mod.json", manifest("z"), 8}});
  ZipModFileHandle zipped(std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()), error);
  ASSERT_EQ(error, ModOpenError::Good);
  EXPECT_FALSE(zipped.has_entry("../secret"));
  EXPECT_EQ(zipped.read_entry("../secret", bytes, 1 << 20), EntryStatus::Missing);
  EXPECT_EQ(zipped.read_entry("mod.json", bytes, 1 << 20), EntryStatus::Read);
  // Too large for the caller's cap: a failure, not a missing file.
  EXPECT_EQ(zipped.read_entry("mod.json", bytes, 10), EntryStatus::TooLarge);
  // The folder handle reports the same TooLarge for the manifest, which is longer than 10 bytes.
  EXPECT_EQ(folder.read_entry("mod.json", bytes, 10), EntryStatus::TooLarge);
}

// Checks how embedded packages and folder entries combine in one scan, and the lines the scan
// prints.
TEST_F(Packages, EmbeddedModsAndTheScanLines)
{
  const std::string embedded = make_zip({{"mod.json", manifest("embedded"), 8}});
  const std::string shadowed = make_zip({{"mod.json", manifest("on_disk"), 8}});
  m_registry.register_embedded_mod("embedded",
                                   {reinterpret_cast<const std::uint8_t*>(embedded.data()), embedded.size()});
  // This embedded copy uses the id "on_disk", the same as the folder mod written below.
  m_registry.register_embedded_mod("on_disk",
                                   {reinterpret_cast<const std::uint8_t*>(shadowed.data()), shadowed.size()});
  const auto mods = m_folder / "mods";
  std::filesystem::create_directories(mods / "folder_mod");
  write_file(mods / "folder_mod" / "mod.json", manifest("on_disk"));
  write_file(mods / "notes.txt", "");
  // The upper-case .VXM extension is not recognized, so the scan skips this package like any other
  // non-mod file.
  write_file(mods / "upper.VXM", make_zip({{"mod.json", manifest("upper"), 8}}));
  ::testing::internal::CaptureStdout();
  const std::vector<ModOpenErrorDetails> errors = m_registry.scan_mod_folder(mods);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The embedded "on_disk" is left out without any error in the list.
  EXPECT_TRUE(errors.empty());
  EXPECT_NE(out.find("Opening mod folder_mod\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Skipping non-mod notes.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Skipping non-mod upper.VXM\n"), std::string::npos) << out;
  ASSERT_EQ(m_registry.num_opened_mods(), 2u);
  // The mod from the folder comes first and takes the id "on_disk"; the embedded mod with the same
  // id is not opened.
  EXPECT_EQ(m_registry.opened_mod(0).mod_id, "on_disk");
  EXPECT_EQ(m_registry.opened_mod(1).mod_id, "embedded");
  // An embedded mod has no folder or file on disk, so its root path is empty.
  EXPECT_TRUE(m_registry.opened_mod(1).mod_root_path.empty());
}

} // namespace
