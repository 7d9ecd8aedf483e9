// vesk3 run as a user would on the test cartridge: the first-run build with the real recompiler programs and the
// shipped toolchain, then a start that boots the translated game under the runtime.
#include "tests/V64Orevad/program/cartridge_fixture.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/support/cartridge_scene_probes.h"
#include "tests/support/control_session.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"
#include "tests/support/virtual_display.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stb_image.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vesk::programs_test
{
namespace
{

namespace fs = std::filesystem;

// A dumped picture as RGB, or an empty one when the file cannot be read.
struct Picture
{
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  test::cartridge_scene::Rgb at(int x, int y) const
  {
    if (x < 0 || y < 0 || x >= width || y >= height)
      return {-1, -1, -1};
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

Picture read_picture(const fs::path& path)
{
  Picture picture;
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> png{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  int channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &picture.width, &picture.height, &channels, 3);
  if (pixels == nullptr)
    return {};
  picture.rgb.assign(pixels, pixels + static_cast<std::size_t>(picture.width) * picture.height * 3);
  stbi_image_free(pixels);
  return picture;
}

// The names of the present dumps a run reported as written whole; a dump still being written when the run ended
// is not among them.
std::set<std::string> written_presents(const std::string& output)
{
  std::set<std::string> names;
  const std::regex line("\\[kiln\\] present [0-9]+: [^\n]* -> ([^\n]*)\n");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
    names.insert(fs::path((*it)[1].str()).filename().string());
  return names;
}

TEST(ProgramsEndToEnd, FirstRunBuildsTheCartridgeAndTheGameRunsItsFrames)
{
  const char* build_env = std::getenv("VESK_BUILD_DIR");
  const fs::path build = build_env ? fs::path(build_env) : fs::path(VESK_PROGRAMS_BUILD_DIR);
  const fs::path rom = build / "testcart" / "vesk3-test.z64";
  if (!fs::exists(rom) || !fs::exists(build / "vesk3"))
    GTEST_SKIP() << "the test cartridge or vesk3 is not built";
  if (!fs::exists(test::xvfb_run) || !fs::exists("/usr/bin/stdbuf"))
    GTEST_SKIP() << "xvfb-run or stdbuf is missing";
  const fs::path folder = fs::temp_directory_path() / ("vesk-programs-e2e-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "home");
  const std::vector<std::string> env = {"/usr/bin/env",
                                        "-i",
                                        "HOME=" + (folder / "home").string(),
                                        "PATH=/usr/bin:/bin",
                                        "SDL_AUDIODRIVER=dummy",
                                        "VESK_UI=0",
                                        test::shader_cache_env(),
                                        "VESK_BUILD_JOBS=2"};
  const std::vector<std::string> vesk3 = {(build / "vesk3").string(), "--config", (folder / "config").string()};
  // A run under Xvfb with line-buffered output (the lines before a fatal stop stay), driven through the command
  // channel: it runs until the test has seen what it waits for and quits it.
  const auto channel_run = [&](const std::vector<std::string>& args)
  {
    std::vector<std::string> line = env;
    line.insert(line.end(), {test::xvfb_run, "-a", "-s", test::xvfb_server_args, "stdbuf", "-oL"});
    line.insert(line.end(), vesk3.begin(), vesk3.end());
    line.insert(line.end(), {"--no-ui", "--control"});
    line.insert(line.end(), args.begin(), args.end());
    return line;
  };
  // Quits such a run: its exit code and its standard output followed by its standard error.
  const auto quit_run = [](test::Session& session, const fs::path& err)
  {
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    ToolRun result;
    result.exit_code = session.finish();
    result.output = session.all() + test::read_file(err);
    return result;
  };

  std::vector<std::string> command = env;
  command.insert(command.end(), vesk3.begin(), vesk3.end());
  command.insert(command.end(), {"--rom", rom.string(), "--build-game"});
  const ToolRun built = run_command(command);
  if (built.output.find("but it is not a dump this app knows") != std::string::npos)
  {
    fs::remove_all(folder);
    GTEST_SKIP() << "the cartridge's identity in testcart/rom_identity.cmake is stale (testcart_tests reports it)";
  }
  ASSERT_EQ(built.exit_code, 0) << built.output;
  for (const char* line :
       {"[first-run] translate MIPS to C (V64Orevad): ", "[first-run] translate audio microcode (RIRErezad): ",
        "[first-run] compile generated C: ", "[vesk] game library ready"})
    EXPECT_NE(built.output.find(line), std::string::npos) << line << "\n" << built.output;
  // On a machine new to the renderer (its data folder is in the fresh home), the first-run build has the driver
  // compile the draw states the cartridge's first frames meet.
  const std::string shipped = test::read_file(build / "resources" / "renderer" / "draw-states.txt");
  const auto state_count = [](const std::string& list) { return std::count(list.begin(), list.end(), '\n'); };
  ASSERT_GT(state_count(shipped), 0);
  EXPECT_NE(
      built.output.find("[first-run] Preparing the renderer for this machine: " + std::to_string(state_count(shipped)) +
                        " of " + std::to_string(state_count(shipped)) + "\n"),
      std::string::npos)
      << built.output;
  EXPECT_NE(built.output.find("[first-run] renderer prepared for this machine: "), std::string::npos) << built.output;

  // A valid mod package for this game: the game is registered without a mod game id, so it is refused.
  fs::create_directories(folder / "config" / "mods");
  const std::string manifest = R"({"game_id":"vesk3","id":"sample_mod","display_name":"Sample","version":"1.0.0",)"
                               R"("authors":["a"],"minimum_xrt_version":"0.2.0"})";
  {
    std::ofstream(folder / "config" / "mods" / "sample.vxm", std::ios::binary)
        << vesk::test::make_zip({{"mod.json", manifest, 8}});
  }

  // The run goes on until the course's song loaded, a game frame was presented, and graphics and audio tasks ran.
  ToolRun run;
  {
    test::Session session(channel_run({"--hidden", "--verbose", "--skip-intro"}), folder / "run.err");
    session.expect("\\[ctl\\] ok ready");
    session.expect_seen("\\[vesk\\] music: song 1 loads .*", 300);
    session.expect_seen("\\[vesk\\] first game frame presented t=.*", 300);
    session.stats_until("gfx", 1);
    session.stats_until("audio_tasks", 1);
    run = quit_run(session, folder / "run.err");
  }
  // The intro is skipped, so the course starts and loads its song over the title song's fading channels.
  for (const char* line :
       {"[vesk] Kiln setup result=0 chosen API=Vulkan\n", "running Boot_Entry\n",
        "[vesk] GameEntry reached: main image in RDRAM matches a native inflate (965680 bytes, 15 chunks)\n",
        "[vesk] boot thread returned from Boot_Entry (game threads keep running)\n", "[vesk] music: song 0 loads\n",
        "[vesk] music: song 1 loads over 4 channel(s) still reading the buffer (4 fading): stopped without further "
        "events\n"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  // The intro is skipped. The frame counts on these lines are the screen updates the renderer has taken so far,
  // which may still be none: the Gfx Thread's first graphics tasks wait for the renderer's pipelines.
  for (const char* line : {"\\[vesk\\] skip intro: legal screen skipped \\(frame [0-9]+\\)\n",
                           "\\[vesk\\] skip intro: pressing B on the Expansion Pak notice \\(frame [0-9]+\\)\n"})
    EXPECT_TRUE(std::regex_search(run.output, std::regex(line))) << line << "\n" << run.output;
  // The time from the start to the first game frame's present (scripts/bench-first-frame.sh reads it).
  EXPECT_TRUE(std::regex_search(run.output, std::regex("\\[vesk\\] first game frame presented t=[0-9]+\\.[0-9]{3}s\n")))
      << run.output;
  // Each start-up stage's end once, in an order that each stage's cause forces (the renderer's set-up and the game's
  // start run side by side), the last no later than the first frame's line.
  std::smatch stages;
  ASSERT_TRUE(std::regex_search(run.output, stages,
                                std::regex("\\[vesk\\] first game frame presented t=([0-9.]+)s\n"
                                           "\\[vesk\\] start-up stages \\(s\\): settings=([0-9.]+) window=([0-9.]+) "
                                           "renderer=([0-9.]+) game=([0-9.]+) task_submitted=([0-9.]+) "
                                           "task_done=([0-9.]+) presented=([0-9.]+)\n")))
      << run.output;
  const auto at = [&](int i) { return std::stod(stages[i].str()); };
  const double first = at(1), settings = at(2), window = at(3), renderer = at(4), game = at(5), submitted = at(6),
               done = at(7), presented = at(8);
  for (const auto& [before, after] : std::vector<std::pair<double, double>>{{settings, window},
                                                                            {window, renderer},
                                                                            {window, game},
                                                                            {renderer, submitted},
                                                                            {game, submitted},
                                                                            {submitted, done},
                                                                            {done, presented},
                                                                            {presented, first}})
    EXPECT_LE(before, after) << stages[0];
  for (const char* fatal : {"Failed to find function", "Switch-case out of bounds", "Encountered break",
                            "Unhandled status register", "exited unexpectedly", "which this build does not provide"})
    EXPECT_EQ(run.output.find(fatal), std::string::npos) << run.output;
  // The hidden window's presents print nothing.
  EXPECT_EQ(run.output.find("EnumDisplaySettings failed."), std::string::npos) << run.output;
  // The run ends on quit with the code of a run whose graphics tasks ran, and the game's frames got through to
  // the renderer context and the audio microcode.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const size_t quit = run.output.find("[vesk] quit t=");
  ASSERT_NE(quit, std::string::npos) << run.output;
  const std::string quit_line = run.output.substr(quit, run.output.find('\n', quit) - quit);
  EXPECT_EQ(quit_line.find(" gfx_tasks=0 "), std::string::npos) << quit_line;
  EXPECT_EQ(quit_line.find(" audio_tasks=0 "), std::string::npos) << quit_line;
  // The draw states this run met are kept in the renderer's data folder; the list the program ships holds each (when
  // the cartridge meets others, copy the kept list over testcart/draw-states.txt).
  const fs::path kept = folder / "home" / ".local" / "share" / "kiln" / "draw-states.txt";
  const std::string kept_states = test::read_file(kept);
  EXPECT_GT(state_count(kept_states), 0) << kept;
  std::istringstream kept_lines(kept_states);
  for (std::string state; std::getline(kept_lines, state);)
    EXPECT_NE(shipped.find(state + "\n"), std::string::npos) << state << " is not in testcart/draw-states.txt";
  // The mod folders exist, the package was refused with its reason, and the mod list was written.
  EXPECT_TRUE(fs::is_directory(folder / "config" / "mod_config"));
  EXPECT_NE(run.output.find("Opening mod sample\nError opening mod " +
                            (folder / "config" / "mods" / "sample.vxm").string() +
                            ": Mod is for a different game (vesk3)\n"),
            std::string::npos)
      << run.output;
  std::ifstream list(folder / "config" / "mods.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(list), {}),
            "{\n    \"enabled_mods\": [],\n    \"latest_game_mode\": \"\",\n    \"mod_order\": []\n}");

  // Present dumps of a run in a window on the legal screen, which clears the whole frame to the cartridge's
  // colour 0x18C7 (5-bit 3, 3, 3: 24 in 8 bits) and draws the HUD strip in rows 20 to 52 of 240. The run quits
  // once two dumps were written after the game's first graphics task (the first may have been taken before it);
  // the last dump is probed.
  const fs::path dumps = folder / "dumps";
  ToolRun dumped;
  {
    test::Session session(
        channel_run({"--dump-dir", dumps.string(), "--present-dump-every", "30", "--present-size", "320x180"}),
        folder / "dumped.err");
    session.expect("\\[ctl\\] ok ready");
    session.stats_until("gfx", 1);
    for (int n = 0; n < 2; ++n)
      session.expect("\\[kiln\\] present [0-9]+: 320x180 -> .*", 120);
    dumped = quit_run(session, folder / "dumped.err");
  }
  EXPECT_EQ(dumped.exit_code, 0) << dumped.output;
  std::vector<fs::path> presents;
  for (const std::string& name : written_presents(dumped.output))
    presents.push_back(dumps / name);
  ASSERT_FALSE(presents.empty()) << dumped.output;
  std::sort(presents.begin(), presents.end());
  int width = 0;
  int height = 0;
  int channels = 0;
  std::ifstream png_file(presents.back(), std::ios::binary);
  const std::vector<unsigned char> png{std::istreambuf_iterator<char>(png_file), std::istreambuf_iterator<char>()};
  unsigned char* pixels =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
  ASSERT_NE(pixels, nullptr) << presents.back();
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 180);
  double sum = 0;
  for (int i = 0; i < width * height; ++i)
    sum += (pixels[4 * i] + pixels[4 * i + 1] + pixels[4 * i + 2]) / 3.0;
  EXPECT_GT(sum / (width * height), 5.0) << presents.back() << " is black\n" << dumped.output;
  // The centre and the lower corners lie on the cleared background.
  for (const auto& [x, y] :
       {std::pair{width / 2, height / 2}, std::pair{8, height - 8}, std::pair{width - 8, height - 8}})
  {
    const unsigned char* p = pixels + 4 * (y * width + x);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(p[c], 24, 6) << presents.back() << " at " << x << "," << y << " channel " << c;
  }
  stbi_image_free(pixels);

  // The course end to end: the intro skipped, the original aspect and HUD (so a 320x240 present pictures the
  // 320x240 framebuffer), frame dumps read from RDRAM (render to RAM writes the drawn frames back) and a present
  // dump every 30th present. The run quits once two present dumps show the course and frame 60 is dumped.
  const fs::path scene_dumps = folder / "scene";
  const auto shows_course = [](const Picture& picture)
  { return test::cartridge_scene::course_shown([&](int x, int y) { return picture.at(x, y); }); };
  ToolRun scene;
  {
    test::Session session(
        channel_run({"--skip-intro", "--preset", "original", "--dump-dir", scene_dumps.string(), "--kiln-dump-frames",
                     "0,5,60", "--present-dump-every", "30", "--present-size", "320x240", "--verbose"}),
        folder / "scene.err");
    session.expect("\\[ctl\\] ok ready");
    for (int course = 0, n = 0; course < 2 && n < 200; ++n)
    {
      const std::string line = session.expect("\\[kiln\\] present [0-9]+: 320x240 -> .*", 300);
      if (line.empty())
        break;
      course += shows_course(read_picture(line.substr(line.find(" -> ") + 4))) ? 1 : 0;
    }
    session.expect_seen("\\[kiln\\] frame 60 \\(gfx task [0-9]+\\): .*", 300);
    scene = quit_run(session, folder / "scene.err");
  }
  EXPECT_EQ(scene.exit_code, 0) << scene.output;
  EXPECT_NE(scene.output.find("[vesk] Kiln setup result=0 chosen API=Vulkan\n"), std::string::npos) << scene.output;
  // The folder holds the bridge's dumps and nothing else: one per listed frame, named by the frame, the VI's size
  // and origin, and one for every 30th present, from the first on.
  std::map<unsigned long, fs::path> frame_dumps;
  std::map<unsigned long, fs::path> present_dumps;
  const std::set<std::string> written = written_presents(scene.output);
  const std::regex frame_name("kiln_frame([0-9]{6})_320x([0-9]+)_([0-9A-F]{6})\\.png");
  const std::regex present_name("present_([0-9]{6})_320x240\\.png");
  for (const auto& entry : fs::directory_iterator(scene_dumps))
  {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    if (std::regex_match(name, match, frame_name))
      EXPECT_TRUE(frame_dumps.emplace(std::stoul(match[1]), entry.path()).second) << name;
    else if (std::regex_match(name, match, present_name))
    {
      if (written.count(name) != 0)
        present_dumps.emplace(std::stoul(match[1]), entry.path());
    }
    else
      ADD_FAILURE() << "not a dump the bridge writes: " << name;
  }
  std::vector<unsigned long> frames;
  for (const auto& [frame, path] : frame_dumps)
    frames.push_back(frame);
  EXPECT_EQ(frames, (std::vector<unsigned long>{0, 5, 60})) << scene.output;
  unsigned long expected_present = 0;
  for (const auto& [present, path] : present_dumps)
  {
    EXPECT_EQ(present, expected_present) << path;
    expected_present = present + 30;
  }

  // Frame dumps: the frames the runtime shows before the game's first graphics task picture RDRAM that nothing drew
  // yet (black, or what the game's boot already wrote there when the VI thread ran late on a loaded machine), so
  // only frame 60 is checked for what it shows: the course. The VI starts one row into the framebuffer (its origin's
  // offset), so framebuffer row y is row y - 1 of the dump.
  for (const auto& [frame, path] : frame_dumps)
  {
    SCOPED_TRACE(path.filename().string());
    const Picture picture = read_picture(path);
    ASSERT_FALSE(picture.rgb.empty()) << path;
    std::smatch line;
    const std::string pattern =
        "\\[kiln\\] frame " + std::to_string(frame) + " \\(gfx task ([0-9]+)\\): VI origin 0x([0-9A-F]{6}) ";
    ASSERT_TRUE(std::regex_search(scene.output, line, std::regex(pattern))) << scene.output;
    if (frame != 60)
      continue;
    const int skipped_rows = static_cast<int>(std::stoul(line[2], nullptr, 16) % 0x40000) / (320 * 2);
    const test::cartridge_scene::PixelAt at = [&](int x, int y) { return picture.at(x, y - skipped_rows); };
    ASSERT_TRUE(test::cartridge_scene::course_shown(at)) << scene.output;
    const int hud_x = test::cartridge_scene::find_hud_x(at);
    EXPECT_GE(hud_x, test::cartridge_scene::hud_x_of_frame(0));
    EXPECT_LE(hud_x, test::cartridge_scene::hud_x_of_frame(63));
    test::cartridge_scene::expect_scene(at, hud_x);
  }

  // Present dumps: black before the first frame, then the front-end screens, then the course; every dump from the
  // first that shows the course on holds the whole scene, and the run ends on the course.
  int course_dumps = 0;
  for (const auto& [present, path] : present_dumps)
  {
    SCOPED_TRACE(path.filename().string());
    const Picture picture = read_picture(path);
    ASSERT_EQ(picture.width, 320) << path;
    ASSERT_EQ(picture.height, 240) << path;
    if (course_dumps == 0 && !shows_course(picture))
      continue;
    const test::cartridge_scene::PixelAt at = [&](int x, int y) { return picture.at(x, y); };
    ++course_dumps;
    const int hud_x = test::cartridge_scene::find_hud_x(at);
    EXPECT_GE(hud_x, test::cartridge_scene::hud_x_of_frame(0));
    EXPECT_LE(hud_x, test::cartridge_scene::hud_x_of_frame(63));
    test::cartridge_scene::expect_scene(at, hud_x);
  }
  EXPECT_GE(course_dumps, 2) << scene.output;

  // Direct3D 12 does not exist here: the renderer reports an unsupported API and the start-up stops.
  command = env;
  command.insert(command.end(), {test::xvfb_run, "-a", "-s", test::xvfb_server_args, "stdbuf", "-oL"});
  command.insert(command.end(), vesk3.begin(), vesk3.end());
  command.insert(command.end(), {"--no-ui", "--hidden", "--verbose", "--seconds", "2", "--api", "d3d12"});
  const ToolRun d3d12 = run_command(command);
  EXPECT_EQ(d3d12.exit_code, 1) << d3d12.output;
  for (const char* line : {"[vesk] Kiln setup result=2 chosen API=D3D12\n",
                           "An error has been encountered on startup: D3D12 is not supported on this platform. Please "
                           "select a different graphics API.\n"})
    EXPECT_NE(d3d12.output.find(line), std::string::npos) << line << "\n" << d3d12.output;
  EXPECT_EQ(d3d12.output.find("[vesk] entrypoint"), std::string::npos) << "no game code ran";
  fs::remove_all(folder);
}

} // namespace
} // namespace vesk::programs_test
