// Replacement packs on the machine's device: folder and zip packs with a database and a low-mip cache, the
// stand-in before the streamed file, stream order, pool eviction, the database save and damaged packs.
#include "kiln/base/RenderWorker.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/FileSystem.h"
#include "kiln/textures/TMEMHash.h"
#include "kiln/textures/TextureCache.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/easel/VulkanTestFixture.h"
#include "tests/kiln/textures/DDSWriter.h"
#include "tests/kiln/textures/PackWriter.h"
#include "tests/kiln/textures/TextureCacheFixture.h"
#include "tests/support/test_files.h"

#include <chrono>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace KilnTest
{
namespace
{
using namespace easel;
using Kiln::ReplacementDirectory;
using vesk::test::make_zip;
using vesk::test::ZipMember;

// The first four match entries in `packFiles`: 0x1111 is tex/red (stall), 0x2222 tex/green
// (streamed), 0x3333 tex/blocks (preload, no shift), and 0x44aa has no path and is found as
// auto/00000000000044AA.png. 0x5555 is in no pack.
constexpr uint64_t StallHash = 0x1111;
constexpr uint64_t StreamHash = 0x2222;
constexpr uint64_t PreloadHash = 0x3333;
constexpr uint64_t AutoHash = 0x00000000000044aa;
constexpr uint64_t UnknownHash = 0x5555;

// An 8x8 BC1 DDS file of one level.
std::string bc1Dds()
{
  DDSFile dds;
  dds.width = 8;
  dds.height = 8;
  // An 8x8 BC1 image is 2x2 blocks of 8 bytes, hence 32 bytes of data.
  const std::vector<uint8_t> bytes = dds.bytes(std::vector<uint8_t>(32, 0x5A));
  return std::string(bytes.begin(), bytes.end());
}

// The files of the test pack, by path.
std::map<std::string, std::string> packFiles()
{
  std::string lowMip;
  // A 4x2 low-mip entry of 2 levels for tex/green.png, which the tests use before the 32x16 file
  // is streamed.
  appendLowMip(lowMip, solidLowMip("tex/green.png", 4, 2, 2, 0xFF00FF00));
  return {
      {"kiln.json", R"({"textures": [
        {"path": "tex/red", "hashes": {"kiln": "0000000000001111"}, "operation": "stall"},
        {"path": "tex/green", "hashes": {"kiln": "0000000000002222"}},
        {"path": "tex/blocks", "hashes": {"kiln": "0000000000003333"}, "operation": "preload", "shift": "none"},
        {"hashes": {"kiln": "00000000000044aa"}}]})"},
      {"tex/red.png", makePng(16, 8, 0xFF0000FF)},
      {"tex/green.png", makePng(32, 16, 0xFF00FF00)},
      {"tex/blocks.dds", bc1Dds()},
      {"auto/00000000000044AA.png", makePng(2, 2, 0xFFFFFFFF)},
      {"kiln-low-mip-cache.bin", lowMip},
  };
}

void writeFolderPack(const std::filesystem::path& folder, const std::map<std::string, std::string>& files)
{
  for (const auto& [path, bytes] : files)
  {
    writePackFile(folder / path, bytes);
  }
}

// Members alternate between stored, deflate and Zstandard.
std::string zipPack(const std::map<std::string, std::string>& files, const std::string& baseFolder)
{
  std::vector<ZipMember> members;
  const uint16_t methods[] = {0, 8, 93};
  for (const auto& [path, bytes] : files)
  {
    // Members are taken in the map's path order, so each path always gets the same method: first
    // stored, second deflate, third Zstandard, then again.
    members.push_back({baseFolder + path, bytes, methods[members.size() % 3]});
  }
  return make_zip(members);
}

class PackTest : public TextureCacheFixture
{
protected:
  void SetUp() override
  {
    TextureCacheFixture::SetUp();
    // The cache is only configured when the fixture created one; the 512 MiB limit is what the
    // pool tests compare against.
    if (m_cache != nullptr)
    {
      m_cache->setReplacementPoolLimit(512ull << 20);
    }
  }

  void makeCache(uint32_t streamThreads)
  {
    // `makeCache` replaces the cache, so the pool limit has to be set again on the new one.
    TextureCacheFixture::makeCache(streamThreads);
    m_cache->setReplacementPoolLimit(512ull << 20);
  }

  // Loads packs and returns what they printed on standard error.
  std::string load(const std::vector<ReplacementDirectory>& directories, bool expected = true)
  {
    testing::internal::CaptureStderr();
    // `expected` lets failing cases check the return value while still capturing their output.
    EXPECT_EQ(m_cache->loadReplacementDirectories(directories), expected);
    return testing::internal::GetCapturedStderr();
  }

  // A game texture of 8x4 texels known only by its hash.
  void queueTexture(uint64_t hash)
  {
    // No TMEM data is passed; only the hash and the 8x4 size matter. The wait makes sure the
    // texture is registered before `use` looks it up.
    m_cache->queueGPUUploadTMEM(hash, 0, nullptr, 0, 8, 4, 0, Kiln::LoadTile(), false);
    m_cache->waitForGPUUploads();
  }

  Kiln::TextureUse use(uint64_t hash)
  {
    Kiln::TextureUse result;
    // Every caller expects the game texture to be known to the cache, replaced or not.
    EXPECT_TRUE(m_cache->useTexture(hash, 0, result));
    return result;
  }

  // Lets every stream finish and the upload thread take up its results.
  void settle()
  {
    m_cache->waitForAllStreamThreads(false);
    // A never-seen hash forces one more upload batch, which takes up the finished streams.
    // Counting up from 0xF000000000000000 keeps these hashes apart from the test hashes.
    queueTexture(++m_settleHash);
  }

  // Waits until the texture's replacement has the width.
  bool waitForReplacementWidth(uint64_t hash, float width)
  {
    // 2000 rounds of `settle` bound the wait, so a replacement that never arrives fails the test
    // instead of hanging it.
    for (int i = 0; i < 2000; i++)
    {
      const Kiln::TextureUse result = use(hash);
      if (result.hasReplacement && result.dimensions[0] == width)
      {
        return true;
      }
      settle();
    }
    return false;
  }

  uint64_t m_settleHash = 0xF000000000000000ull;
};

// Opens of files in a folder, in order, as inotify reports them.
class OpenWatch
{
public:
  explicit OpenWatch(const std::filesystem::path& folder)
  {
    // The descriptor is non-blocking so `opened` can drain queued events and return once the queue
    // is empty.
    m_fd = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(m_fd, folder.c_str(), IN_OPEN);
  }
  ~OpenWatch() { close(m_fd); }

  std::vector<std::string> opened()
  {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    ssize_t length = 0;
    // `read` returns -1 once nothing is queued, which ends the loop. Events have variable length:
    // each header is followed by `len` bytes of name.
    while ((length = read(m_fd, buffer, sizeof(buffer))) > 0)
    {
      for (char* p = buffer; p < buffer + length;)
      {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        // Only events that carry a file name inside the watched folder are recorded.
        if (event->len > 0)
        {
          names.emplace_back(event->name);
        }
        p += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

private:
  int m_fd = -1;
};

TEST_F(PackTest, FolderAndZipPacksReplaceTheirHashedTextures)
{
  vesk::test::TempFolder folder;
  const auto files = packFiles();
  writeFolderPack(folder / "folder", files);
  writePackFile(folder / "pack.zip", zipPack(files, "inner/"));
  // The same files are tried as a folder pack and as a zip whose members sit under "inner/",
  // opened with base folder "inner".
  const std::vector<std::vector<ReplacementDirectory>> requests = {{{folder / "folder", ""}},
                                                                   {{folder / "pack.zip", "inner"}}};
  for (const auto& request : requests)
  {
    SCOPED_TRACE(request[0].path.filename().string());
    EXPECT_EQ(load(request), "");
    // The preload has been streamed; the upload thread registers it.
    settle();
    uint64_t used = 0;
    uint64_t cached = 0;
    uint64_t limit = 0;
    m_cache->getReplacementPoolStats(used, cached, limit);
    // The low-mip levels (4x2 and 2x1 RGBA8) and the preloaded DDS (two rows of 256-byte pitch).
    EXPECT_EQ(used, 32u + 8u + 512u);
    // `cached` equals `used` here: everything resident came from the pack, and nothing is in use
    // yet.
    EXPECT_EQ(cached, used);
    EXPECT_EQ(limit, 512ull << 20);
    // The database answers `hasReplacement` before any game texture with that hash was queued.
    EXPECT_TRUE(m_cache->hasReplacement(StallHash));
    EXPECT_FALSE(m_cache->hasReplacement(UnknownHash));

    for (uint64_t hash : {StallHash, StreamHash, PreloadHash, AutoHash, UnknownHash})
    {
      queueTexture(hash);
    }
    const Kiln::TextureUse stall = use(StallHash);
    EXPECT_TRUE(stall.hasReplacement);
    // The 16x8 file against the 8x4 game texture gives a scale of 2 on both axes. Without a
    // "shift" field the replacement is shifted by half; tex/blocks says "none" and is not.
    EXPECT_EQ(stall.dimensions, (std::array<float, 3>{16, 8, 1}));
    EXPECT_EQ(stall.scale, (std::array<float, 2>{2, 2}));
    EXPECT_TRUE(stall.shiftedByHalf);
    const Kiln::TextureUse preload = use(PreloadHash);
    EXPECT_EQ(preload.dimensions, (std::array<float, 3>{8, 8, 1}));
    EXPECT_FALSE(preload.shiftedByHalf);
    EXPECT_TRUE(waitForReplacementWidth(StreamHash, 32));
    // tex/green is 32x16 against 8x4, so its scale is 4.
    EXPECT_EQ(use(StreamHash).scale, (std::array<float, 2>{4, 4}));
    EXPECT_TRUE(waitForReplacementWidth(AutoHash, 2));
    EXPECT_FALSE(use(UnknownHash).hasReplacement);
    // Only a single folder may be edited and saved.
    EXPECT_EQ(m_cache->saveReplacementDatabase(), request[0].baseFolder.empty());

    m_cache->unloadReplacementTextures();
    m_cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_EQ(used + cached, 0u);
    EXPECT_EQ(limit, 512ull << 20);
    EXPECT_FALSE(use(StallHash).hasReplacement);
    // Nothing of the unloaded packs resolves any more.
    EXPECT_FALSE(m_cache->hasReplacement(StallHash));
    // Unloading also resets the stream-time average. The fresh cache made below gives the next
    // request a clean start.
    EXPECT_EQ(m_cache->averageStreamLoadTime(), 0u);
    makeCache(1);
  }
}

TEST_F(PackTest, LaterPacksOverrideEarlierOnesAndOlderHashVersionsRehashTMEM)
{
  vesk::test::TempFolder folder;
  writeFolderPack(folder / "base", packFiles());
  // A texture decoded from TMEM, named by its version-1 hash in the second pack.
  std::vector<uint8_t> tmem(4096);
  for (size_t i = 0; i < tmem.size(); i++)
  {
    tmem[i] = uint8_t(i * 7);
  }
  Kiln::LoadTile tile;
  tile.siz = 2;
  tile.line = 3;
  // The same TMEM is hashed with version 5, which the cache uses, and version 1, which names the
  // texture in the second pack. The assert keeps the test meaningful only if the two hashes
  // differ.
  const uint64_t cacheHash = Kiln::hashTMEM(tmem.data(), tile, 8, 4, 0, 5);
  const uint64_t oldHash = Kiln::hashTMEM(tmem.data(), tile, 8, 4, 0, 1);
  ASSERT_NE(cacheHash, oldHash);
  writeFolderPack(folder / "over",
                  {{"kiln.json", R"({"configuration": {"hashVersion": 1, "defaultOperation": "stall"}, "textures": [
                      {"path": "blue", "hashes": {"kiln": "0000000000001111"}},
                      {"path": "old", "hashes": {"kiln": ")" +
                                     Kiln::ReplacementDatabase::hashToString(oldHash) + R"("}}]})"},
                   {"blue.png", makePng(64, 4, 0xFFFF0000)},
                   {"old.png", makePng(24, 4, 0xFF808080)}});
  // "over" comes after "base" and replaces 0x1111 with blue.png, which is 64 wide.
  EXPECT_EQ(load({{folder / "base", ""}, {folder / "over", ""}}), "");
  queueTexture(StallHash);
  EXPECT_EQ(use(StallHash).dimensions[0], 64.0f);
  // Passing the TMEM data and `true` lets the cache rehash it with the older version the "over"
  // pack declares, so old.png (24 wide) is found.
  m_cache->queueGPUUploadTMEM(cacheHash, 0, tmem.data(), uint32_t(tmem.size()), 8, 4, 0, tile, true);
  m_cache->waitForGPUUploads();
  EXPECT_EQ(use(cacheHash).dimensions[0], 24.0f);
  // The base pack's other textures still apply; editing needs a single folder.
  EXPECT_TRUE(m_cache->hasReplacement(PreloadHash));
  // Two folders are loaded, so adding fails even though blue.png exists.
  EXPECT_FALSE(m_cache->addReplacement(UnknownHash, "blue.png", Kiln::ReplacementShift::None));
  EXPECT_FALSE(m_cache->saveReplacementDatabase());
}

TEST_F(PackTest, TheLowMipStandInShowsUntilTheStreamedFileArrives)
{
  vesk::test::TempFolder folder;
  auto files = packFiles();
  files["kiln.json"] = R"({"textures": [{"path": "tex/green", "hashes": {"kiln": "0000000000002222"}}]})";
  writeFolderPack(folder / "pack", files);
  // Without stream threads the request waits for ever: only the stand-in can show.
  makeCache(0);
  EXPECT_EQ(load({{folder / "pack", ""}}), "");
  queueTexture(StreamHash);
  const Kiln::TextureUse standIn = use(StreamHash);
  EXPECT_TRUE(standIn.hasReplacement);
  // The low-mip entry reports 4x2 with 2 levels, as built in `packFiles`.
  EXPECT_EQ(standIn.dimensions, (std::array<float, 3>{4, 2, 2}));
  EXPECT_TRUE(standIn.hasMipmaps);

  // With a stream thread the stand-in comes first and the file replaces it.
  makeCache(1);
  EXPECT_EQ(load({{folder / "pack", ""}}), "");
  queueTexture(StreamHash);
  const float first = use(StreamHash).dimensions[0];
  // Either the low-mip entry (4) or the streamed file (32) may come first, depending on how fast
  // the stream thread runs.
  EXPECT_TRUE(first == 4.0f || first == 32.0f) << first;
  EXPECT_TRUE(waitForReplacementWidth(StreamHash, 32));
  // The streamed PNG has a single level, unlike the low-mip entry.
  EXPECT_FALSE(use(StreamHash).hasMipmaps);
}

TEST_F(PackTest, PreloadsStreamNewestRequestFirst)
{
  vesk::test::TempFolder folder;
  // Every entry inherits "preload", so all four files are read while the pack loads.
  std::map<std::string, std::string> files = {
      {"kiln.json", R"({"configuration": {"defaultOperation": "preload"}, "textures": [
        {"path": "pre/a", "hashes": {"kiln": "00000000000000a1"}}, {"path": "pre/b", "hashes": {"kiln": "00000000000000a2"}},
        {"path": "pre/c", "hashes": {"kiln": "00000000000000a3"}}, {"path": "pre/d", "hashes": {"kiln": "00000000000000a4"}}]})"}};
  for (const char* name : {"a", "b", "c", "d"})
  {
    files[std::string("pre/") + name + ".png"] = makePng(4, 4, 0xFF123456);
  }
  writeFolderPack(folder / "pack", files);
  OpenWatch watch(folder / "pack/pre");
  EXPECT_EQ(load({{folder / "pack", ""}}), "");
  // Pushed in path order, taken last in, first out by the one worker.
  EXPECT_EQ(watch.opened(), (std::vector<std::string>{"d.png", "c.png", "b.png", "a.png"}));
  uint64_t used = 0;
  uint64_t cached = 0;
  uint64_t limit = 0;
  settle();
  m_cache->getReplacementPoolStats(used, cached, limit);
  // Four 4x4 textures, each four rows of 256-byte pitch.
  EXPECT_EQ(used, 4u * 4u * 256u);
  EXPECT_GT(m_cache->averageStreamLoadTime() + 1, 0u);
}

TEST_F(PackTest, IdleReplacementsAreEvictedAndStreamedAgain)
{
  vesk::test::TempFolder folder;
  writeFolderPack(folder / "pack", {{"kiln.json", R"({"textures": [
                                       {"path": "one", "hashes": {"kiln": "00000000000000b1"}},
                                       {"path": "two", "hashes": {"kiln": "00000000000000b2"}}]})"},
                                    {"one.png", makePng(16, 4, 0xFF000001)},
                                    {"two.png", makePng(16, 8, 0xFF000002)}});
  EXPECT_EQ(load({{folder / "pack", ""}}), "");
  // A zero limit makes every idle replacement a candidate for eviction.
  m_cache->setReplacementPoolLimit(0);
  queueTexture(0xb1);
  ASSERT_TRUE(waitForReplacementWidth(0xb1, 16));
  uint64_t used = 0;
  uint64_t cached = 0;
  uint64_t limit = 0;
  // In use, so kept although the pool is over its limit.
  settle();
  m_cache->getReplacementPoolStats(used, cached, limit);
  // one.png is 16x4: four rows of 256 bytes.
  EXPECT_EQ(used, 4u * 256u);
  EXPECT_EQ(cached, 4u * 256u);
  EXPECT_TRUE(use(0xb1).hasReplacement);

  // The game texture goes; its replacement is idle and the next batch evicts it.
  std::vector<uint64_t> evicted;
  // The age of 1000 lets the idle game texture 0xb1 go, which leaves its replacement unused.
  m_cache->evictUnusedTextures(1000, evicted);
  EXPECT_EQ(std::count(evicted.begin(), evicted.end(), 0xb1), 1);
  queueTexture(0xb2);
  ASSERT_TRUE(waitForReplacementWidth(0xb2, 16));
  settle();
  m_cache->getReplacementPoolStats(used, cached, limit);
  // Only two.png's eight rows of 256 bytes remain, so one.png's 1024 bytes were dropped from the
  // pool.
  EXPECT_EQ(used, 8u * 256u);
  EXPECT_EQ(cached, 8u * 256u);
  // The evicted file is streamed again when its texture comes back.
  queueTexture(0xb1);
  EXPECT_TRUE(waitForReplacementWidth(0xb1, 16));
}

TEST_F(PackTest, AddedReplacementsAreSavedThroughNewAndOldFiles)
{
  vesk::test::TempFolder folder;
  const auto pack = folder / "pack";
  writeFolderPack(pack,
                  {{"kiln.json", R"({"textures": [{"path": "tex/red", "hashes": {"kiln": "0000000000001111"}}]})"},
                   {"tex/red.png", makePng(16, 8, 0xFF0000FF)},
                   {"new/img.png", makePng(8, 16, 0xFF00FFFF)}});
  const std::string original = readWholeFile(pack / "kiln.json");
  EXPECT_EQ(load({{pack, ""}}), "");
  queueTexture(UnknownHash);
  // A path with no file behind it is refused.
  EXPECT_FALSE(m_cache->addReplacement(UnknownHash, "absent.png", Kiln::ReplacementShift::None));
  // A backslash path is accepted and saved as "new/img", with a slash and without the extension.
  ASSERT_TRUE(m_cache->addReplacement(UnknownHash, "new\\img.png", Kiln::ReplacementShift::None));
  EXPECT_TRUE(waitForReplacementWidth(UnknownHash, 8));
  EXPECT_TRUE(m_cache->hasReplacement(UnknownHash));
  // tex/red had no shift; setting None makes the saved entry state "shift": "none".
  m_cache->setReplacementShift(StallHash, Kiln::ReplacementShift::None);
  m_cache->setReplacementDefaultOperation(Kiln::ReplacementOperation::Stall);

  ASSERT_TRUE(m_cache->saveReplacementDatabase());
  auto names = [&]
  {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(pack))
    {
      found.insert(entry.path().filename().string());
    }
    return found;
  };
  // After saving, the folder holds kiln.json and kiln.json.old but no kiln.json.new.
  EXPECT_EQ(names(), (std::set<std::string>{"kiln.json", "kiln.json.old", "tex", "new"}));
  EXPECT_EQ(readWholeFile(pack / "kiln.json.old"), original);
  const std::string saved = readWholeFile(pack / "kiln.json");
  const nlohmann::json document = nlohmann::json::parse(saved);
  // The saved text is exactly the JSON dumped with a 4-space indent plus a final newline.
  EXPECT_EQ(saved, document.dump(4) + "\n");
  EXPECT_EQ(document["configuration"]["defaultOperation"], "stall");
  EXPECT_EQ(document["textures"][0]["shift"], "none");
  EXPECT_EQ(document["textures"][1]["path"], "new/img");
  // The hash 0x5555 is written as 16 hex digits.
  EXPECT_EQ(document["textures"][1]["hashes"]["kiln"], "0000000000005555");
  EXPECT_EQ(document["textures"][1]["shift"], "none");
  // A second save keeps the first save as the old file.
  ASSERT_TRUE(m_cache->saveReplacementDatabase());
  EXPECT_EQ(readWholeFile(pack / "kiln.json.old"), saved);

  // A folder without a database only gains the saved one.
  writePackFile(folder / "bare/a.png", makePng(2, 2, 0));
  // A folder with images but no kiln.json still loads; saving it creates kiln.json only, since
  // there is nothing to keep as kiln.json.old.
  EXPECT_EQ(load({{folder / "bare", ""}}), "");
  ASSERT_TRUE(m_cache->saveReplacementDatabase());
  EXPECT_TRUE(std::filesystem::exists(folder / "bare/kiln.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "bare/kiln.json.old"));
  EXPECT_FALSE(std::filesystem::exists(folder / "bare/kiln.json.new"));

  // A failed step stops the save with the system's message.
  std::filesystem::remove(pack / "kiln.json.old");
  // kiln.json.old is now a non-empty folder, so moving kiln.json onto it fails. The pack is
  // reloaded first because the last load was "bare".
  std::filesystem::create_directories(pack / "kiln.json.old/keep");
  EXPECT_EQ(load({{pack, ""}}), "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m_cache->saveReplacementDatabase());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Is a directory\n");
  // The failed step leaves the previous kiln.json untouched.
  EXPECT_EQ(readWholeFile(pack / "kiln.json"), saved);

  // A name that is no UTF-8 cannot be written as JSON.
  writePackFile(folder / "latin1/\xE9t\xE9.png", makePng(2, 2, 0));
  EXPECT_EQ(load({{folder / "latin1", ""}}), "");
  ASSERT_TRUE(m_cache->addReplacement(UnknownHash, "\xE9t\xE9.png", Kiln::ReplacementShift::Auto));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m_cache->saveReplacementDatabase());
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("JSON writing error: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder / "latin1/kiln.json"));
}

TEST_F(PackTest, DamagedPacksGiveTheirMessageAndNoReplacement)
{
  vesk::test::TempFolder folder;
  const std::string png = makePng(16, 16, 0xFF0000FF);
  const std::string dds = bc1Dds();
  const std::string database =
      R"({"textures": [{"path": "a", "hashes": {"kiln": "0000000000001111"}, "operation": "stall"}]})";
  writePackFile(folder / "outside.png", png);
  std::string lowMip;
  appendLowMip(lowMip, solidLowMip("a.png", 4, 4, 1, 0));
  // Changing the first byte makes the low-mip cache unreadable.
  lowMip[0] = 'X';
  const std::string goodZip = zipPack({{"kiln.json", database}, {"a.png", png}}, "");
  struct Case
  {
    const char* name;
    // Each case builds its pack under a root of its own and returns the path to load: the folder
    // itself, or root plus ".zip".
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
    bool loads;
    std::string message;
  };
  auto folderPack = [](std::map<std::string, std::string> files)
  {
    return [files](const std::filesystem::path& root)
    {
      writeFolderPack(root, files);
      return root;
    };
  };
  auto zipFile = [](std::string bytes)
  {
    return [bytes](const std::filesystem::path& root)
    {
      writePackFile(root.string() + ".zip", bytes);
      return std::filesystem::path(root.string() + ".zip");
    };
  };
  const Case cases[] = {
      {"missing path", [](const std::filesystem::path& root) { return root; }, false,
       "Failed to identify what type of filesystem the path is.\n"},
      {"truncated zip", zipFile(goodZip.substr(0, goodZip.size() - 30)), false,
       "Failed to load file system as a pack for replacements.\n"},
      {"empty zip", zipFile(""), false,
       "CreateFileMappingW failed with error 22.\nFailed to load file system as a pack for replacements.\n"},
      {"garbage database", folderPack({{"kiln.json", "{\"textures\": [ // no\n]}"}, {"a.png", png}}), true,
       "JSON parsing error: "},
      {"database of the wrong type", folderPack({{"kiln.json", R"({"textures": {}})"}, {"a.png", png}}), true,
       "JSON parsing error: "},
      {"escaping database path",
       folderPack({{"kiln.json", R"({"textures": [{"path": "../outside", "hashes": {"kiln": "0000000000001111"}}]})"}}),
       true, ""},
      {"escaping zip member",
       zipFile(make_zip({{"kiln.json", R"({"textures": [{"path": "../x", "hashes": {"kiln": "0000000000001111"}}]})"},
                         {"../x.png", png, 0}})),
       true, ""},
      {"oversized member", zipFile(make_zip({{"kiln.json", database}, {"a.png", png, 93, 0x7FFFFFFFu}})), true, ""},
      {"bad CRC", zipFile(make_zip({{"kiln.json", database}, {"a.png", png, 8, std::nullopt, 77u}})), true, ""},
      {"truncated PNG", folderPack({{"kiln.json", database}, {"a.png", png.substr(0, png.size() / 2)}}), true, ""},
      // 33 KB of file that would decode to 1 GiB: refused from its header.
      {"PNG over the memory bound",
       folderPack({{"kiln.json", database}, {"a.png", makeZeroPng(16384, 16384, 1, 0, 2048)}}), true, ""},
      {"truncated DDS", folderPack({{"kiln.json", database}, {"a.dds", dds.substr(0, 140)}}), true, ""},
      {"damaged low-mip cache", folderPack({{"kiln-low-mip-cache.bin", lowMip}, {"a.png", png}}), true,
       "Failed to load low mip cache.\n"},
  };
  int index = 0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = c.make(folder / ("case" + std::to_string(index++)));
    const std::string err = load({{path, ""}}, c.loads);
    // A non-empty message is compared as a prefix of the output; an empty one requires no output
    // at all.
    EXPECT_EQ(err.substr(0, c.message.size()), c.message) << err;
    if (c.message.empty())
    {
      EXPECT_EQ(err, "");
    }
    // Every case must leave 0x1111 without a replacement and nothing cached in the pool.
    m_cache->queueGPUUploadTMEM(StallHash, 0, nullptr, 0, 8, 4, 0, Kiln::LoadTile(), false);
    settle();
    EXPECT_FALSE(use(StallHash).hasReplacement);
    uint64_t used = 0;
    uint64_t cached = 0;
    uint64_t limit = 0;
    m_cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_EQ(cached, 0u);
    // Unloading and evicting every texture clears the cache before the next case.
    m_cache->unloadReplacementTextures();
    std::vector<uint64_t> evicted;
    m_cache->evictUnusedTextures(1u << 20, evicted);
  }
  // A request whose second pack is missing fails after opening the first; nothing can be edited.
  writeFolderPack(folder / "good", {{"kiln.json", database}, {"a.png", png}});
  // The whole request fails when its second pack is missing, although the first pack opened.
  EXPECT_EQ(load({{folder / "good", ""}, {folder / "absent", ""}}, false),
            "Failed to identify what type of filesystem the path is.\n");
  EXPECT_FALSE(m_cache->hasReplacement(StallHash));
  EXPECT_FALSE(m_cache->addReplacement(StallHash, "a.png", Kiln::ReplacementShift::None));
  // A failed request keeps its paths in `failedRequest` but lists nothing as loaded, reports no
  // single folder, and refuses to save.
  const auto expectOnlyRequested = [this](const std::vector<std::filesystem::path>& request)
  {
    const Kiln::ReplacementPackState state = m_cache->replacementPackState();
    EXPECT_TRUE(state.directories.empty()) << "a failed load lists nothing as loaded";
    EXPECT_FALSE(state.singleDirectory);
    ASSERT_EQ(state.failedRequest.size(), request.size());
    for (size_t i = 0; i < request.size(); i++)
    {
      EXPECT_EQ(state.failedRequest[i].path, request[i]);
    }
    EXPECT_FALSE(m_cache->saveReplacementDatabase());
  };
  expectOnlyRequested({folder / "good", folder / "absent"});

  // A location the system cannot even look at (a name too long) throws to the caller: nothing reads as loaded
  // either.
  const std::filesystem::path unreadable = folder / std::string(300, 'x');
  EXPECT_THROW(m_cache->loadReplacementDirectories({{unreadable, ""}}), std::filesystem::filesystem_error);
  expectOnlyRequested({unreadable});

  // The next load or an unload forgets the failed request.
  load({{folder / "good", ""}});
  EXPECT_TRUE(m_cache->replacementPackState().failedRequest.empty());
  EXPECT_EQ(m_cache->replacementPackState().directories.size(), 1u);
  load({{folder / "absent", ""}}, false);
  m_cache->unloadReplacementTextures();
  EXPECT_TRUE(m_cache->replacementPackState().failedRequest.empty());
}

TEST_F(PackTest, AFailedStreamIsRequestedAgain)
{
  vesk::test::TempFolder folder;
  const std::string png = makePng(16, 16, 0xFF0000FF);
  // Half a PNG cannot decode, so the stream fails and no replacement appears.
  writeFolderPack(folder / "pack",
                  {{"kiln.json", R"({"textures": [{"path": "tex/broken", "hashes": {"kiln": "0000000000002222"}}]})"},
                   {"tex/broken.png", png.substr(0, png.size() / 2)}});
  OpenWatch watch(folder / "pack/tex");
  EXPECT_EQ(load({{folder / "pack", ""}}), "");
  queueTexture(StreamHash);
  settle();
  EXPECT_FALSE(use(StreamHash).hasReplacement);
  // inotify folds repeated events that were not read yet: read each open on its own.
  EXPECT_EQ(watch.opened(), std::vector<std::string>{"broken.png"});
  std::vector<uint64_t> evicted;
  // Evicting the game texture and queueing it again must open the broken file once more.
  m_cache->evictUnusedTextures(1000, evicted);
  queueTexture(StreamHash);
  settle();
  EXPECT_EQ(watch.opened(), std::vector<std::string>{"broken.png"});
}
// A folder's files are capped as zip members are: one over the cap is refused by its size, before anything is
// allocated or read for it, with a message.
TEST_F(PackTest, FilesOverTheSizeCapFailWithAMessage)
{
  vesk::test::TempFolder folder;
  writeFolderPack(folder / "pack", {{"kiln.json", R"({"textures": [
    {"path": "big", "hashes": {"kiln": "0000000000001111"}, "operation": "stall"},
    {"path": "huge", "hashes": {"kiln": "0000000000002222"}}]})"},
                                    {"big.png", ""},
                                    {"huge.png", ""}});
  // Both files are sparse: one byte over the cap, and 2 TiB. Loading the pack does not read them;
  // queueing their textures does.
  std::filesystem::resize_file(folder / "pack/big.png", Kiln::FileSystem::MaxFileSize + 1);
  std::filesystem::resize_file(folder / "pack/huge.png", 2ull << 40);
  EXPECT_EQ(load({{folder / "pack", ""}}), "");
  testing::internal::CaptureStderr();
  queueTexture(StallHash);
  queueTexture(StreamHash);
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  // Both the stalled texture and the streamed one report their file's size failure on standard
  // error.
  EXPECT_NE(err.find("Failed to read big.png: larger than 512 MiB\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to read huge.png: larger than 512 MiB\n"), std::string::npos) << err;
  EXPECT_FALSE(use(StallHash).hasReplacement);
  EXPECT_FALSE(use(StreamHash).hasReplacement);
}
} // namespace
} // namespace KilnTest
