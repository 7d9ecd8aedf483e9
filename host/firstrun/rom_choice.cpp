// Choosing and storing the user's ROM: a stored copy, --rom, or the welcome page.
#include "common/console.h"
#include "common/platform.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run_private.h"

#include <cstdio>

namespace vesk::firstrun
{

namespace fs = std::filesystem;

// Maps a RomCheck result to the id of the page that reports it. Only 1 to 5 have their own id; 0
// and any other value give "rom_ok", so an unknown non-zero code is reported under that id too.
std::string rom_check_page_id(int code)
{
  switch (code)
  {
  case 1:
    return "rom_read_error";
  case 2:
    return "rom_not_a_rom";
  case 3:
    return "rom_not_vesk3";
  case 4:
    return "rom_wrong_version";
  case 5:
    return "rom_no_recipe";
  default:
    return "rom_ok";
  }
}

// Titles for the same codes as rom_check_page_id; 0 and any code outside 1 to 5 give an empty
// title.
std::string rom_check_title(int code)
{
  switch (code)
  {
  case 1:
    return "That file could not be read";
  case 2:
    return "That is not an N64 ROM";
  case 3:
    return "That is a different game";
  case 4:
    return "That version is not supported";
  case 5:
    return "That version is not supported yet";
  default:
    return "";
  }
}

// Shows one page until it yields a ROM path or ends the run. An empty body gives the welcome page
// whatever title, id and kind say; only kind 2 with a body counts as a rejected ROM and changes
// the note and button text. Answers true with path set from a pick or a drop, or false with code
// set: kResultTimeout for "$timeout", kResultClosed for any other answer, such as "quit" or a
// close.
bool Ui::show_rom_page(const std::string& title, const std::string& id, int kind, const std::string& body,
                       fs::path& path, int& code)
{
  const bool problem = !body.empty() && kind == 2;
  ui::Page page = !body.empty()
                      ? ui::Page(id, title, kind, body)
                      : ui::Page("welcome", "Choose your game", 0,
                                 std::string("To play, this app needs your own copy of ") + kGameName +
                                     " for the Nintendo 64: a ROM file (.z64, .n64 or .v64) dumped from a cartridge "
                                     "you own.\n\nThe file stays on this computer; nothing is uploaded. The first "
                                     "time, the app turns it into a game library for your machine, which takes a "
                                     "few seconds to a minute.");
  page.note = problem ? "Drag another file onto this window, or click Choose another ROM."
                      : "Drag the ROM file onto this window, or click Choose ROM.";
  page.buttons = {{"choose", problem ? "Choose another ROM..." : "Choose ROM...", true}, {"quit", "Quit", false}};
  page.takes_drop = true;
  while (true)
  {
    ui::Answer answer = window.run_page(page);
    if (answer.choice == "choose")
    {
      std::string picked;
      // A scripted pick is taken before the dialog is considered, so no dialog opens when one is
      // queued.
      if (window.take_scripted_pick(picked))
      {
        path = platform::path_from_utf8(picked);
        log_printf("ROM picked (scripted): %s", picked.c_str());
        return true;
      }
      if (ui::scripted_mode())
      {
        print_flush("[ui] test mode: no scripted pick=; the file dialog is not opened\n");
        // In scripted mode with no pick queued, the same page is shown again instead of waiting on
        // a dialog.
        continue;
      }
      std::string error;
      const bool chosen = ui::open_file_dialog(picked, error);
      if (!error.empty())
      {
        // The page keeps this note for every later run of the loop within this call.
        page.note = "The file dialog failed (" + error + "). Drag the ROM file onto this window instead.";
      }
      // The window was closed while the dialog was open: the run ends, whatever was picked.
      if (window.resume_page(page))
      {
        // Falls past the "$drop" test below and ends the run with kResultClosed.
        answer.choice = "$close";
      }
      else if (chosen)
      {
        path = platform::path_from_utf8(picked);
        log_printf("ROM picked: %s", picked.c_str());
        return true;
      }
      else
      {
        // No file chosen, whether cancelled or failed: the page runs again, carrying the failure
        // note when there was one.
        continue;
      }
    }
    if (answer.choice == "$drop")
    {
      path = platform::path_from_utf8(answer.path);
      log_printf("ROM dropped: %s", answer.path.c_str());
      return true;
    }
    code = answer.choice == "$timeout" ? kResultTimeout : kResultClosed;
    log_printf("first-run screen closed by the user (%s)", answer.choice.c_str());
    return false;
  }
}

namespace
{

constexpr const char* kCheckThread = "First-run ROM check";
constexpr const char* kCopyThread = "First-run ROM copy";

// Reads and checks the offered ROM. On a slow disk that takes a while: with the window open it runs on a thread of its
// own behind a page that says so. Answers 0, or the code that ends the run: the window was closed during the check
// (the run ends once the check is done, and keeps no copy), or the system refused the thread.
int check_offered_rom(Ui& ui, const fs::path& path, RomCheck& check)
{
  const std::string file = platform::path_to_utf8(path);
  print_and_log("[first-run] checking the ROM %s", file.c_str());
  // Writes check through the reference from the check thread when there is one. Without a
  // check_rom service, check keeps RomCheck's default result 1, so the user sees the
  // "rom_read_error" page with this message.
  const auto read_and_check = [&path, &check]
  {
    Services& svc = services();
    if (svc.check_rom)
    {
      check = svc.check_rom(path);
    }
    else
    {
      check.message = "ROM checks are not part of this build.";
    }
  };
  ui::Page page("checking_rom", "Checking your ROM...", 0,
                "The app reads " + file + " to check that it is a dump of " + kGameName +
                    " it can play. On a slow disk (a USB stick, a memory card, a network folder) this takes a while.");
  int refused = 0;
  // refused is tested before choice, so a thread that could not be started ends the run with its
  // own code whatever the page answered.
  const std::string choice = ui.run_behind_page(
      kCheckThread, page, read_and_check,
      [](const std::string&, ui::Page& stopping)
      {
        print_and_log("[first-run] the first-run window was closed while checking the ROM; the app ends once the "
                      "check has read the file, and keeps no copy of it");
        stopping = ui::Page("closing", "Closing...", 0,
                            "The check of your ROM reads the file to its end first. No copy of it is kept.");
      },
      refused);
  if (refused != 0)
  {
    return refused;
  }
  return choice == "$done" ? 0 : kResultClosed;
}

// Stores the accepted ROM's copy in the settings folder and checks it; kept: the copy is there and valid. On a slow
// disk that takes a while: with the window open it runs on a thread of its own behind a page that says so. Answers 0,
// or the code that ends the run: the window was closed during the copy (the run ends once the copy is written, never
// a part of it left behind), or the system refused the thread.
int keep_rom_copy(Ui& ui, const Params& params, const fs::path& path, const GameVersion& version, bool& kept)
{
  // stored is -1 without a select_rom service. verify_stored_roms runs after the store, so a copy
  // that does not match is removed again at once. kept needs both a 0 from select_rom and
  // is_rom_valid for that game id; any missing service leaves it false.
  const auto keep = [&path, &version, &kept]
  {
    Services& svc = services();
    const int stored = svc.select_rom ? svc.select_rom(path, version.game_id) : -1;
    if (svc.verify_stored_roms)
    {
      svc.verify_stored_roms();
    }
    kept = stored == 0 && svc.is_rom_valid && svc.is_rom_valid(version.game_id);
  };
  // Built only for the log line below.
  const fs::path copy = params.settings_dir / platform::path_from_utf8(version.game_id + ".z64");
  print_and_log("[first-run] keeping a copy of the ROM at %s", platform::path_to_utf8(copy).c_str());
  ui::Page page("copying_rom", "Copying your ROM...", 0,
                "The app keeps a copy of your ROM in " + platform::path_to_utf8(params.settings_dir) +
                    ", to build the game from it now and to start it later. On a slow disk (a USB stick, a memory "
                    "card, a network folder) this takes a while.");
  int refused = 0;
  const std::string choice = ui.run_behind_page(
      kCopyThread, page, keep,
      [](const std::string&, ui::Page& stopping)
      {
        print_and_log("[first-run] the first-run window was closed while copying the ROM; the app ends once the copy "
                      "is written");
        // A copy cut short would stay on the disk.
        stopping = ui::Page("closing", "Closing...", 0,
                            "The copy of your ROM is written to its end first, so that no part of it is left behind.");
      },
      refused);
  if (refused != 0)
  {
    return refused;
  }
  return choice == "$done" ? 0 : kResultClosed;
}

} // namespace

int choose_rom(Ui& ui, const Params& params, int& chosen)
{
  Services& svc = services();
  // Without a versions service the table is empty: no stored ROM can be found, and any accepted
  // check is remapped to result 4 below.
  const std::vector<GameVersion> versions = svc.versions ? svc.versions() : std::vector<GameVersion>{};
  // -1 both without --version and when its text matches no game id or short id, so an unknown
  // --version acts as no request. E.g. versions A, B with --version B give 1.
  const int requested = params.version_id.empty() ? -1 : find_version(versions, params.version_id);
  fs::path path = params.rom_path;
  std::string title;
  std::string id;
  int kind = 0;
  std::string body;
  while (true)
  {
    if (path.empty())
    {
      // Stored copies are verified before the search below; each deleted path is reported on
      // stderr and in the log, and the first one is named on the page.
      const std::vector<fs::path> removed = svc.verify_stored_roms ? svc.verify_stored_roms() : std::vector<fs::path>{};
      for (const fs::path& copy : removed)
      {
        print_error_flush("[vesk] the stored copy of the ROM %s no longer matched and was removed\n",
                          platform::path_to_utf8(copy).c_str());
        log_printf("the stored copy of the ROM %s no longer matched and was removed",
                   platform::path_to_utf8(copy).c_str());
      }
      // Takes the first version in table order that matches the request, may run (has_payload) and
      // has a valid stored ROM. E.g. with requested 1 and a valid copy only for A, A is skipped,
      // none is chosen, and the run falls to the message below.
      for (size_t i = 0; i < versions.size(); ++i)
      {
        const int index = static_cast<int>(i);
        if ((requested < 0 || requested == index) && has_payload(versions[i]) && svc.is_rom_valid &&
            svc.is_rom_valid(versions[i].game_id))
        {
          chosen = index;
          return 0;
        }
      }
      // A --version request with no stored copy is reported on stderr even when a window then
      // opens; when ui.open answers false, the run ends with kResultNoRom.
      if (requested >= 0)
      {
        std::fprintf(stderr, "[vesk] no stored ROM for %s; pass --rom /path/to/rom.z64 (.n64/.v64 also accepted)\n",
                     versions[static_cast<size_t>(requested)].display_name.c_str());
        if (!ui.open(Ui::WithoutWindow::End))
        {
          return kResultNoRom;
        }
      }
      else if (!ui.open())
      {
        // Empty without a list_runnable_versions service; it is printed right after "this build
        // runs:" with no space added.
        const std::string runnable = svc.list_runnable_versions ? svc.list_runnable_versions() : std::string();
        std::fprintf(stderr,
                     "[vesk] no stored ROM; pass --rom /path/to/%s.z64 (.n64/.v64 also accepted)\n[vesk] this build "
                     "runs:%s\n",
                     "vesk3", runnable.c_str());
        return kResultNoRom;
      }
      // Cleared on each pass so that a rejection page from an earlier pass does not come back;
      // left empty, show_rom_page falls back to the welcome page.
      title.clear();
      id.clear();
      kind = 0;
      body.clear();
      // Kind 1 shows this notice in place of the welcome text but keeps the plain note and
      // buttons, since only kind 2 marks a problem.
      if (!removed.empty())
      {
        title = "Choose your ROM again";
        id = "stored_rom_removed";
        kind = 1;
        body = "The copy of your ROM that the app kept (" + platform::path_to_utf8(removed.front()) +
               ") no longer matched the ROM it was made from, so it was removed.\n\nChoose your ROM file again: the "
               "app checks it and keeps a new copy.";
      }
    }
    else
    {
      RomCheck check;
      // A non-zero code means the window closed during the check or the thread was refused; the
      // run ends without looking at the result.
      if (const int code = check_offered_rom(ui, path, check))
      {
        return code;
      }
      // The logged id comes from the check's own result, before the range test below can change
      // it.
      log_printf("ROM offered: %s -> %s", platform::path_to_utf8(path).c_str(),
                 rom_check_page_id(check.result).c_str());
      // This test guarantees that every later versions[check.version] is in range. E.g. a check
      // answering version 5 against a 3-entry table becomes result 4, giving the "That version is
      // not supported" page.
      if (check.result == 0 && (check.version < 0 || check.version >= static_cast<int>(versions.size())))
      {
        check.result = 4; // accepted by the check but not a version of this table
      }
      // Every page built from an offered ROM is kind 2, so it offers "Choose another ROM..."; a
      // kept copy returns before any page is shown.
      kind = 2;
      if (check.result != 0)
      {
        title = rom_check_title(check.result);
        id = rom_check_page_id(check.result);
        body = check.message;
      }
      else if (requested >= 0 && check.version != requested)
      {
        // Only reached with result 0, so check.version is in range. A ROM of another version than
        // --version asks for is refused, not kept.
        title = "That is another version";
        id = "rom_other_version";
        body = "That ROM is " + versions[static_cast<size_t>(check.version)].display_name + ", but --version " +
               params.version_id + " asks for " + versions[static_cast<size_t>(requested)].display_name + ".";
      }
      else
      {
        bool kept = false;
        // The copy is attempted only once the ROM passes and matches any request; a non-zero code
        // here again ends the run.
        if (const int code = keep_rom_copy(ui, params, path, versions[static_cast<size_t>(check.version)], kept))
        {
          return code;
        }
        if (kept)
        {
          chosen = check.version;
          return 0;
        }
        // A failed copy with under 67108864 bytes (64 MiB) free is blamed on space, otherwise on
        // the folder. E.g. 50331648 free bytes give "only 48 MB are free"; the division rounds
        // down, so 1048575 bytes read as 0 MB.
        const uint64_t free = free_disk_bytes(params.settings_dir);
        const std::string folder = platform::path_to_utf8(params.settings_dir);
        if (free < 67108864ull)
        {
          title = "Not enough disk space";
          id = "rom_disk_full";
          body = "The ROM is fine, but the app could not keep a copy of it in " + folder + ": only " +
                 std::to_string(free / 1048576) + " MB are free there. Free some space and choose the file again.";
        }
        else
        {
          title = "A copy of the ROM could not be saved";
          id = "rom_not_saved";
          body = "The ROM is fine, but the app could not keep a copy of it in " + folder +
                 ". Check that the folder is writable and the disk is not full, or start the app with --config "
                 "FOLDER to use another place.";
        }
      }
      // Each rejection is also written to stderr and the log, so it is seen without a window;
      // ui.open answering false then ends the run with kResultNoRom.
      print_error_flush("[vesk] %s\n", body.c_str());
      log_printf("%s", body.c_str());
      if (!ui.open(Ui::WithoutWindow::End))
      {
        return kResultNoRom;
      }
      // Cleared so that the next pass checks only the path that show_rom_page returns.
      path.clear();
    }
    // Read only when show_rom_page answers false, and each false return sets it first.
    int code = kResultClosed;
    // A new path from a pick or a drop sends the next pass into the check branch; stored copies
    // are not searched again.
    if (!ui.show_rom_page(title, id, kind, body, path, code))
    {
      return code;
    }
  }
}

} // namespace vesk::firstrun
