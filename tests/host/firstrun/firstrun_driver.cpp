// Runs the first-run flow the way start-up does, with stand-ins for the ROM checks and the ROM store:
//   firstrun_driver RESOURCES SETTINGS [ROM]
// A window is used unless VESK_UI=0. Exits with the flow's result.
#include "common/file_copies.h"
#include "common/platform.h"
#include "host/firstrun/first_run.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/services.h"
#include "tests/host/firstrun/build_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace vesk::firstrun;

int main(int argc, char** argv)
{
  if (argc < 3)
  {
    std::fprintf(stderr, "usage: firstrun_driver RESOURCES SETTINGS [ROM]\n");
    return 2;
  }
  // As the program starts: interrupts are the flow's, not SDL's.
  vesk::platform::init_process();
  vesk::platform::watch_interrupts(kResultClosed);
  const fs::path settings = argv[2];
  set_resources_root(argv[1], false);
  Services& svc = services();
  GameVersion version{"vesk3", "vesk3.n64.us", "Vesk Curbline 3 (USA)", "us", 0x42, false, nullptr};
  const fs::path stored = settings / (version.game_id + ".z64");
  svc.versions = [version] { return std::vector<GameVersion>{version}; };
  svc.list_runnable_versions = [] { return std::string("\n  Vesk Curbline 3 (USA), SHA-1 0"); };
  const auto setting = [](const char* name)
  {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  // DRIVER_CHECK_HOLD: a file the ROM's check reads first, as a slow disk holds it (a FIFO the test releases).
  svc.check_rom = [check_hold = setting("DRIVER_CHECK_HOLD")](const fs::path& path)
  {
    if (!check_hold.empty())
    {
      read_text_file(check_hold);
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
    {
      return RomCheck{1, -1, "That file could not be read."};
    }
    if (size != testing::make_rom().size())
    {
      return RomCheck{2, -1, "That file is not an N64 ROM."};
    }
    return RomCheck{0, 0, ""};
  };
  // DRIVER_COPY_HOLD: a file the ROM's copy reads first, as a slow disk holds it (a FIFO the test releases).
  svc.select_rom = [stored, copy_hold = setting("DRIVER_COPY_HOLD")](const fs::path& path, const std::string&)
  {
    if (!copy_hold.empty())
    {
      read_text_file(copy_hold);
    }
    std::string reason;
    return vesk::copy_whole_file(path, stored, reason) ? 0 : 1;
  };
  // A stored copy that is not the size of the fixture's ROM no longer matches: it is removed.
  svc.verify_stored_roms = [stored]
  {
    std::error_code ec;
    const auto size = fs::file_size(stored, ec);
    if (ec || size == testing::make_rom().size() || !fs::remove(stored, ec))
    {
      return std::vector<fs::path>{};
    }
    return std::vector<fs::path>{stored};
  };
  svc.is_rom_valid = [stored](const std::string&) { return fs::exists(stored); };
  svc.unpack_code_blob =
      [](const GameVersion&, const std::vector<uint8_t>& rom, std::vector<uint8_t>& blob, std::string& error)
  {
    if (rom.size() < testing::kBlobStart + testing::kBlobSize)
    {
      error = "the ROM file is too short";
      return false;
    }
    blob.assign(rom.begin() + testing::kBlobStart, rom.begin() + testing::kBlobStart + testing::kBlobSize);
    return true;
  };
  svc.verbose = [] { return false; };
  // DRIVER_RENDERER_JOBS: the renderer step's jobs, each an exit code, "sleep", or "hold" (reads DRIVER_RENDERER_HOLD,
  // a FIFO the test releases, and succeeds); once all succeeded the step writes renderer-prepared in the settings
  // folder. DRIVER_RENDERER_RECORD: a file the step reads first, as the program reads its record of what this machine
  // has prepared (a FIFO the test releases).
  if (std::getenv("DRIVER_RENDERER_JOBS") || std::getenv("DRIVER_RENDERER_RECORD"))
  {
    svc.renderer_preparation = [jobs = setting("DRIVER_RENDERER_JOBS"), record = setting("DRIVER_RENDERER_RECORD"),
                                hold = setting("DRIVER_RENDERER_HOLD"), settings]
    {
      if (!record.empty())
      {
        read_text_file(record);
      }
      RendererPreparation preparation;
      std::istringstream words(jobs);
      std::string word;
      while (words >> word)
      {
        preparation.jobs.push_back(word == "sleep"  ? std::vector<std::string>{"/bin/sleep", "30"}
                                   : word == "hold" ? std::vector<std::string>{"/bin/cat", hold}
                                                    : std::vector<std::string>{"/bin/sh", "-c", "exit " + word});
      }
      preparation.mark_prepared = [settings]
      { return static_cast<bool>(std::ofstream(settings / "renderer-prepared") << "yes\n"); };
      return preparation;
    };
  }

  Params params;
  params.settings_dir = settings;
  if (argc > 3)
  {
    params.rom_path = argv[3];
  }
  const char* ui = std::getenv("VESK_UI");
  params.ui = !(ui && ui[0] == '0');
  params.options.rebuild = std::getenv("DRIVER_REBUILD") != nullptr;
  int chosen = -1;
  const int code = first_run_flow(params, chosen);
  std::printf("[driver] result %d\n", code);
  if (code == 0)
  {
    std::printf("[vesk] game library ready\n");
  }
  std::fflush(stdout);
  return code;
}
