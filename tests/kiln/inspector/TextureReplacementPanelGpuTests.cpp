// The texture replacement panel on a texture cache of the machine's device: assigning an image of a folder pack
// writes the pack's database, and every refusal (zip pack, outdated database, file outside the pack) opens its
// popup and writes nothing.
#include "kiln/base/FileDialog.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/DebuggerPanels.h"
#include "kiln/textures/ReplacementMap.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/kiln/inspector/DebuggerCapture.h"
#include "tests/kiln/textures/PackWriter.h"
#include "tests/kiln/textures/TextureCacheFixture.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace
{
using KilnTest::contains;
using KilnTest::readWholeFile;
using KilnTest::writePackFile;

constexpr uint64_t CheckerHash = 0x0123456789ABCDEF;

class ReplacementPanelTest : public KilnTest::TextureCacheFixture
{
protected:
  void SetUp() override
  {
    TextureCacheFixture::SetUp();
    if (m_cache != nullptr)
    {
      m_cache->setReplacementPoolLimit(64ull << 20);
    }
  }

  // Presses "Replace" for the checker's hash and draws the panel; returns the refusal popup that opened, or an empty
  // text.
  std::string replace(int newShift)
  {
    std::string opened;
    m_frames.frame(
        [&]
        {
          m_debugger.replaceTexture(m_cache.get(), CheckerHash, newShift);
          opened = panelPopup();
        });
    return opened;
  }

  // Draws the panel; returns the refusal popup open after it, or an empty text, and closes it.
  std::string panelPopup()
  {
    m_debugger.inspectTextureReplacement(m_cache.get(), CheckerHash, 2);
    std::string opened;
    for (const char* popup : {"Replace error", "Replace outdated", "Replace directory only"})
    {
      if (ImGui::IsPopupOpen(popup))
      {
        opened = popup;
      }
    }
    // The next press starts without a popup.
    if (GImGui->OpenPopupStack.Size > 0)
    {
      ImGui::ClosePopupToLevel(0, false);
    }
    return opened;
  }

  std::string panel()
  {
    Kiln::DebuggerInspector debugger;
    return m_frames.frame([&] { debugger.inspectTextureReplacement(m_cache.get(), CheckerHash, 2); });
  }

  const vesk::test::TempFolder m_folder;
  KilnTest::ImGuiFrames m_frames;
  KilnTest::ScriptedDialog m_dialog;
  Kiln::DebuggerInspector m_debugger;
};

TEST_F(ReplacementPanelTest, AFolderPackTakesTheReplacementIntoItsDatabase)
{
  const std::filesystem::path pack = m_folder / "pack";
  writePackFile(pack / "kiln.json", R"({"configuration": {"hashVersion": 5}, "textures": []})");
  writePackFile(pack / "tex" / "checker.png", KilnTest::makePng(8, 8, 0xFF00FFFF));
  ASSERT_TRUE(m_cache->loadReplacementDirectory({pack, ""}));
  EXPECT_FALSE(contains(panel(), "Replacement:"));

  m_dialog.answer = pack / "tex" / "checker.png";
  EXPECT_EQ(replace(0), "");
  EXPECT_EQ(m_dialog.shownCount, 1);
  ASSERT_EQ(m_dialog.filters.size(), 1u);
  EXPECT_EQ(m_dialog.filters[0].pattern, "dds,png");

  const nlohmann::json database = nlohmann::json::parse(readWholeFile(pack / "kiln.json"));
  ASSERT_EQ(database["textures"].size(), 1u);
  EXPECT_EQ(database["textures"][0]["path"], "tex/checker");
  EXPECT_EQ(database["textures"][0]["hashes"]["kiln"], "0123456789abcdef");
  EXPECT_EQ(database["textures"][0]["shift"], "none");
  EXPECT_TRUE(m_cache->hasReplacement(CheckerHash));

  const std::string shown = panel();
  EXPECT_TRUE(contains(shown, "Replacement: tex/checker.png")) << shown;
  EXPECT_TRUE(contains(shown, "Shift"));
  EXPECT_TRUE(contains(shown, "Operation"));
  EXPECT_FALSE(contains(shown, "Properties can only be edited"));
  // In a narrow window, as deep as a draw call's texture tile, the fields leave room for their labels.
  KilnTest::ImGuiFrames narrow(300.0f, 480.0f);
  narrow.frame(
      [&]
      {
        Kiln::DebuggerInspector debugger;
        ImGui::Indent();
        ImGui::Indent();
        debugger.inspectTextureReplacement(m_cache.get(), CheckerHash, 2);
      });
  EXPECT_EQ(KilnTest::overflowingWindows("Game editor"), std::vector<std::string>());

  // Editing the entry's shift keeps the file in step.
  m_cache->setReplacementShift(CheckerHash, Kiln::ReplacementShift::Half);
  ASSERT_TRUE(m_cache->saveReplacementDatabase());
  const nlohmann::json edited = nlohmann::json::parse(readWholeFile(pack / "kiln.json"));
  EXPECT_EQ(edited["textures"][0]["shift"], "half");
}

TEST_F(ReplacementPanelTest, RefusalsWriteNothing)
{
  const std::filesystem::path pack = m_folder / "pack";
  const std::string outdated = R"({"configuration": {"hashVersion": 4}, "textures": []})";
  writePackFile(pack / "kiln.json", outdated);
  writePackFile(pack / "checker.png", KilnTest::makePng(8, 8, 0xFF00FFFF));
  writePackFile(m_folder / "outside.png", KilnTest::makePng(8, 8, 0xFF00FFFF));
  ASSERT_TRUE(m_cache->loadReplacementDirectory({pack, ""}));
  m_dialog.answer = pack / "checker.png";
  EXPECT_EQ(replace(0), "Replace outdated");
  EXPECT_EQ(m_dialog.shownCount, 0);
  EXPECT_EQ(readWholeFile(pack / "kiln.json"), outdated);

  writePackFile(pack / "kiln.json", R"({"configuration": {"hashVersion": 5}, "textures": []})");
  ASSERT_TRUE(m_cache->loadReplacementDirectory({pack, ""}));
  const std::string current = readWholeFile(pack / "kiln.json");
  m_dialog.answer = m_folder / "outside.png";
  EXPECT_EQ(replace(0), "Replace error");
  EXPECT_EQ(readWholeFile(pack / "kiln.json"), current);
  EXPECT_FALSE(m_cache->hasReplacement(CheckerHash));

  // A cancelled dialog does nothing.
  m_dialog.answer.clear();
  EXPECT_EQ(replace(0), "");
  EXPECT_EQ(readWholeFile(pack / "kiln.json"), current);
}

// As in the inspector: the dialog asked for in a frame is shown on a thread of its own, and its answer runs before
// the next frame's windows. A file outside the pack is refused on the panel's next draw.
TEST_F(ReplacementPanelTest, AnAnswerOnALaterFrameRefusesAFileOutsideThePack)
{
  const std::filesystem::path pack = m_folder / "pack";
  writePackFile(pack / "kiln.json", R"({"configuration": {"hashVersion": 5}, "textures": []})");
  writePackFile(pack / "checker.png", KilnTest::makePng(8, 8, 0xFF00FFFF));
  writePackFile(m_folder / "outside.png", KilnTest::makePng(8, 8, 0xFF00FFFF));
  ASSERT_TRUE(m_cache->loadReplacementDirectory({pack, ""}));
  const std::string current = readWholeFile(pack / "kiln.json");

  const auto deferredReplace = [&](const std::filesystem::path& answer)
  {
    m_dialog.answer = answer;
    std::string opened;
    {
      Kiln::FileDialog::Deferred deferred;
      m_frames.frame(
          [&]
          {
            m_debugger.replaceTexture(m_cache.get(), CheckerHash, 0);
            opened = panelPopup();
          });
    }
    EXPECT_EQ(opened, "") << "nothing is refused before the dialog closed";
    while (Kiln::FileDialog::isOpen.load())
    {
      std::this_thread::yield();
    }
    Kiln::FileDialog::runAnswers();
    m_frames.frame([&] { opened = panelPopup(); });
    return opened;
  };

  EXPECT_EQ(deferredReplace(m_folder / "outside.png"), "Replace error");
  EXPECT_EQ(readWholeFile(pack / "kiln.json"), current);
  EXPECT_FALSE(m_cache->hasReplacement(CheckerHash));
  EXPECT_EQ(deferredReplace(pack / "checker.png"), "");
  EXPECT_TRUE(m_cache->hasReplacement(CheckerHash));
  EXPECT_EQ(m_dialog.shownCount, 2);
}

TEST_F(ReplacementPanelTest, AZipPackIsRefused)
{
  const std::string database = R"({"textures": [{"path": "checker", "hashes": {"kiln": "0123456789abcdef"}}]})";
  const std::string zip =
      vesk::test::make_zip({{"kiln.json", database, 0}, {"checker.png", KilnTest::makePng(8, 8, 0xFF00FFFF), 0}});
  writePackFile(m_folder / "pack.zip", zip);
  ASSERT_TRUE(m_cache->loadReplacementDirectory({m_folder / "pack.zip", ""}));
  m_dialog.answer = m_folder / "checker.png";
  EXPECT_EQ(replace(0), "Replace directory only");
  EXPECT_EQ(m_dialog.shownCount, 0);
  EXPECT_EQ(readWholeFile(m_folder / "pack.zip"), zip);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.path()), {}), 1);

  // The entry shows, its controls disabled, with the reason below them.
  const std::string shown = panel();
  EXPECT_TRUE(contains(shown, "Replacement: checker.png")) << shown;
  EXPECT_TRUE(contains(shown, "Properties can only be edited when loading a texture pack as a single directory."));
}
} // namespace
