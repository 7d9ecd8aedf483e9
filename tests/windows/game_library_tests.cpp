// The Windows game library that mingw-w64 built on the Linux side, where the Windows program's first run puts it,
// checked and loaded by the host's own code as a later start does.
#include "host/core/version.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/recipes.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace
{

namespace fs = std::filesystem;
using namespace vesk;

// The settings folder of the Windows program's run and the resources folder beside the program.
const fs::path s_settings = VESK_WINDOWS_GAME_SETTINGS;
const fs::path s_resources = VESK_WINDOWS_GAME_RESOURCES;

class WindowsGameLibrary : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_library = s_settings / "game" / game_library::file_name(m_version.code_class);
    if (!fs::exists(m_library))
    {
      GTEST_SKIP() << "no Windows game library at " << m_library.string()
                   << ": the Linux build's vesk3_windows_game makes it (the WindowsGame.Library step runs it)";
    }
    firstrun::set_resources_root(s_resources, false);
  }
  void TearDown() override { firstrun::set_resources_root({}, false); }

  // The module that holds the address, or null.
  static HMODULE module_of(const void* address)
  {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
  }

  const VersionInfo& m_version = *version_table_begin();
  fs::path m_library;
};

TEST_F(WindowsGameLibrary, ALaterStartFindsItCurrentAndLoadsItsDescriptor)
{
  ASSERT_TRUE(firstrun::have_recipe_for_class(m_version.code_class));
  EXPECT_EQ(
      game_library::check_manifest(m_library, game_library::manifest_inputs(m_version.code_class, m_version.rom_hash)),
      "");
  std::string error;
  ASSERT_TRUE(game_library::load(m_library, m_version.code_class, error)) << error;
  const game_library::LoadedLibrary& loaded = game_library::loaded();
  const GameLibraryDescriptor& descriptor = *loaded.descriptor;
  const HMODULE module = static_cast<HMODULE>(loaded.handle);
  EXPECT_EQ(descriptor.abi_version, kGameLibraryAbi);
  EXPECT_EQ(descriptor.size, sizeof(GameLibraryDescriptor));
  EXPECT_STREQ(descriptor.code_class, m_version.code_class);

  // Every pointer the descriptor hands out lies in the library itself.
  EXPECT_EQ(module_of(loaded.descriptor), module);
  EXPECT_EQ(module_of(reinterpret_cast<const void*>(descriptor.entry)), module);
  EXPECT_EQ(module_of(reinterpret_cast<const void*>(descriptor.audio_entry)), module);
  ASSERT_NE(descriptor.section_addresses_slot, nullptr);
  EXPECT_EQ(module_of(descriptor.section_addresses_slot), module);

  // The main code and the overlay's sections, each function inside its section.
  ASSERT_GE(descriptor.section_count, 2u);
  uint64_t functions = 0;
  for (uint64_t i = 0; i < descriptor.section_count; ++i)
  {
    const GameSection& section = descriptor.sections[i];
    SCOPED_TRACE("section " + std::to_string(i));
    for (uint64_t f = 0; f < section.num_funcs; ++f)
    {
      EXPECT_LT(section.funcs[f].offset, section.size);
      EXPECT_EQ(module_of(reinterpret_cast<const void*>(section.funcs[f].func)), module);
    }
    functions += section.num_funcs;
  }
  EXPECT_GT(functions, descriptor.section_count);
  for (uint64_t i = 0; i < descriptor.section_index_count; ++i)
  {
    EXPECT_LT(descriptor.section_index_table[i], descriptor.section_count);
  }

  // The overlay table is the recipe's front-end screens, at their places.
  firstrun::OverlayRecipe recipe;
  ASSERT_TRUE(firstrun::parse_overlay_recipe(
      firstrun::read_text_file(s_resources / "classes" / m_version.code_class / "overlays.txt"), recipe, error))
      << error;
  ASSERT_EQ(loaded.overlays.size(), recipe.overlays.size());
  for (size_t i = 0; i < recipe.overlays.size(); ++i)
  {
    EXPECT_EQ(loaded.overlays[i].name, recipe.overlays[i].name);
    EXPECT_EQ(loaded.overlays[i].code_rom, recipe.overlays[i].code_rom);
    EXPECT_EQ(loaded.overlays[i].size, recipe.overlays[i].size);
    EXPECT_EQ(loaded.overlays[i].vram, recipe.vbase + recipe.stride * i);
  }
}

// A library the host refuses (here: for another code class) is named and let go of, so it can be replaced.
TEST_F(WindowsGameLibrary, ARefusedLibraryIsNamedAndLetGo)
{
  test::TempFolder folder;
  const fs::path copy = folder / game_library::file_name(m_version.code_class);
  fs::copy_file(m_library, copy);
  std::string error;
  EXPECT_FALSE(game_library::load(copy, "eu", error));
  EXPECT_NE(error.find("is for code class " + std::string(m_version.code_class) + ", not eu"), std::string::npos)
      << error;
  std::error_code ec;
  fs::rename(copy, folder / "moved.dll", ec);
  EXPECT_FALSE(ec) << "the refused library is still held: " << ec.message();
}

} // namespace
