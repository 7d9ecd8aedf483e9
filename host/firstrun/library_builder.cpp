/*
 * Builds a game library from the stored ROM inside a freshly emptied work folder, in the numbered
 * steps that begin_build_step and end_build_step bracket. The steps run in this order: find the
 * compiler; check the ROM's code blob against the recipe and write the overlay inputs; run the two
 * recompilers; compile the generated C while a helper thread compiles the glue and audio code;
 * then link, move the library into place and write its manifest. Each step resets the shared
 * BuildState counters before it publishes its number, and appends its time to s_step_timings for
 * timings_line. A cancel returns false and leaves error as it was; every other failure sets error.
 */
#include "host/firstrun/library_builder.h"

#include "common/console.h"
#include "common/file_copies.h"
#include "common/file_replace.h"
#include "common/platform.h"
#include "common/process.h"
#include "common/refusals.h"
#include "common/regular_files.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/overlay_files.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/tool_runs.h"
#include "host/firstrun/toolchain.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>
#include <xxhash.h>

namespace vesk::firstrun
{

namespace fs = std::filesystem;

namespace
{

// Each finished step's key and seconds, in finishing order; build clears it before step 0, so
// timings_line reports only the steps since the latest build began.
std::vector<std::pair<std::string, double>> s_step_timings;

std::string utf8(const fs::path& path)
{
  return platform::path_to_utf8(path);
}

// Writes the file whole; false with error naming the file and the system's reason.
bool write_work_file(const fs::path& path, const void* data, size_t size, std::string& error)
{
  std::string reason;
  if (write_file(path, data, size, &reason))
  {
    return true;
  }
  error = "cannot write " + utf8(path) + ": " + reason;
  return false;
}

bool write_work_file(const fs::path& path, const std::string& text, std::string& error)
{
  return write_work_file(path, text.data(), text.size(), error);
}

// Copies the file (copy_whole_file); false with error naming both files and the system's reason.
bool copy_work_file(const fs::path& from, const fs::path& to, std::string& error)
{
  std::string reason;
  if (copy_whole_file(from, to, reason))
  {
    return true;
  }
  error = "cannot copy " + utf8(from) + " to " + utf8(to) + ": " + reason;
  return false;
}

// Sets the step's job count for the progress view; when no BuildState is published, nothing
// happens.
void publish_total(int total)
{
  if (BuildState* state = current_build_state)
  {
    state->total.exchange(total);
  }
}

// Runs a recompiler; false with error set (or untouched after a cancel).
bool run_recompiler(const char* name, const fs::path& tool, const fs::path& config, const fs::path& log,
                    const fs::path& must_exist, std::string& error)
{
  // The recompiler gets the config path as its one argument, and its output goes to log.
  const LoggedRun run = run_logged({utf8(tool), utf8(config)}, log);
  // A cancel returns false with error unchanged, so the caller can tell a cancel from a failure.
  if (run.result == kProcessCancelled)
  {
    return false;
  }
  std::error_code ec;
  // A zero exit code is not enough: the file the tool must produce (funcs.h for V64Orevad) has to
  // exist too. An error while checking counts as missing.
  if (run.result != 0 || !fs::exists(must_exist, ec))
  {
    error = failure_report(name, run);
    return false;
  }
  return true;
}

} // namespace

// done and total are zeroed before step is published, so the progress view never shows the
// previous step's counts against the new step. The log line reads "key: detail ..." or, with an
// empty detail, "key ...".
StepTimer begin_build_step(int step, const std::string& detail)
{
  StepTimer timer{steady_now_ns(), build_step_key(step)};
  if (BuildState* state = current_build_state)
  {
    state->done.exchange(0);
    state->total.exchange(0);
    state->step.exchange(step);
  }
  print_and_log("[first-run] %s%s%s ...", timer.key.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  return timer;
}

void end_build_step(const StepTimer& timer)
{
  const double seconds = seconds_since_start(timer.start);
  s_step_timings.emplace_back(timer.key, seconds);
  print_and_log("[first-run] %s: %.2f s", timer.key.c_str(), seconds);
}

std::string timings_line()
{
  std::string line = "[first-run] timings:";
  for (const auto& [key, seconds] : s_step_timings)
  {
    char entry[96];
    // A key too long for the 96-byte entry is cut short in the line.
    std::snprintf(entry, sizeof entry, " \"%s\"=%.2f", key.c_str(), seconds);
    line += entry;
  }
  return line;
}

// Tries the removal up to 40 times, 50 ms apart (about 2 s in all). It stops once the path no
// longer exists, and only after every attempt fails does it log the last removal error.
void remove_work_folder(const fs::path& path)
{
  std::error_code removal;
  for (int attempt = 0; attempt < 40; ++attempt)
  {
    removal.clear();
    fs::remove_all(path, removal);
    std::error_code query;
    const auto status = fs::status(path, query);
    // A status query that fails counts as gone, which also ends the loop.
    if (query || !fs::exists(status))
    {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  log_printf("could not remove %s: %s", utf8(path).c_str(), removal.message().c_str());
}

namespace
{

// A null given means the compiler is looked up with find_toolchain; otherwise a copy of *given is
// used.
bool build(const Toolchain* given, const GameVersion& version, const fs::path& stored_rom, const fs::path& game_folder,
           const fs::path& library_path, const std::string& manifest_inputs, bool keep_work, std::string& error)
{
  const fs::path& resources = resources_root();
  const std::string& code_class = version.code_class;
  const fs::path recipe = resources / "classes" / code_class;
  const fs::path work = game_folder / ("work-" + code_class);
  const std::string work_text = utf8(work);
  auto fail = [&error](std::string text)
  {
    error = std::move(text);
    return false;
  };

  std::error_code ec;
  // Any old work folder goes first, so stale outputs from an earlier build cannot pass the
  // must-exist checks of steps 2 and 3 or show up in step 4's scan of TranslatedFuncs.
  fs::remove_all(work, ec);
  // A failure of that removal is ignored; only creating logs and obj can fail the build here.
  ec.clear();
  fs::create_directories(work / "logs", ec);
  if (!ec)
  {
    fs::create_directories(work / "obj", ec);
  }
  if (ec)
  {
    return fail("cannot create the build folder " + work_text + ": " + ec.message());
  }
  s_step_timings.clear();
  const int64_t build_start = steady_now_ns();

  // Step 0: the compiler.
  StepTimer timer = begin_build_step(0, "");
  Toolchain toolchain;
  if (given)
  {
    toolchain = *given;
  }
  else if (!find_toolchain(toolchain, error))
  {
    return false;
  }
  print_and_log("[first-run]   using %s", toolchain.description.c_str());
  end_build_step(timer);
  // Cancels are checked between steps; a cancelled build returns false with error untouched.
  if (build_cancelled())
  {
    return false;
  }

  // Step 1: the ROM's code against the recipe, and the recompiler's inputs.
  timer = begin_build_step(1, "");
  std::vector<uint8_t> rom;
  if (!read_file(stored_rom, rom))
  {
    return fail("cannot read " + utf8(stored_rom));
  }
  std::vector<uint8_t> code_blob;
  // unpack_code_blob is an optional service, so a build without it reports that instead of calling
  // through a null function.
  if (!services().unpack_code_blob)
  {
    return fail("this build cannot unpack the ROM's code");
  }
  if (!services().unpack_code_blob(version, rom, code_blob, error))
  {
    return false;
  }
  const std::string blob_txt = read_text_file(recipe / "blob.txt");
  // The recipe's blob.txt holds the expected XXH3 of the code blob under "xxh3.<short_id>". An
  // empty result means this version has no recipe, which is checked before the comparison so the
  // message can list the "versions" line instead.
  const std::string expected = read_recipe_lines(blob_txt, "xxh3." + version.short_id);
  const std::string actual = hex64(XXH3_64bits(code_blob.data(), code_blob.size()));
  if (expected.empty())
  {
    return fail("this release has no recipe for " + version.display_name +
                " yet (it can build: " + read_recipe_lines(blob_txt, "versions") + ").");
  }
  if (expected != actual)
  {
    return fail("this ROM's code is not the code this release was prepared for (" + version.short_id + ": code blob " +
                actual + ", expected " + expected + "). The ROM is probably a modified dump.");
  }
  const std::string overlays_txt = read_text_file(recipe / "overlays.txt");
  if (overlays_txt.empty())
  {
    return fail("this release has no front-end overlay recipe for " + version.display_name + " (resources/classes/" +
                code_class + "/overlays.txt)");
  }
  OverlayRecipe overlay_recipe;
  std::string sub_error;
  if (!parse_overlay_recipe(overlays_txt, overlay_recipe, sub_error))
  {
    return fail("the overlay recipe shipped with this app is damaged: " + sub_error);
  }
  OverlayFiles overlay_files;
  // This also checks the front-end fingerprint and relocates every overlay; its message goes in
  // sub_error and is wrapped here.
  if (!write_overlay_files(overlay_recipe, rom, code_blob, overlay_files, sub_error))
  {
    return fail("this ROM's front-end screens are not what this release was prepared for: " + sub_error);
  }
  print_and_log("[first-run]   %zu front-end screens, %zu functions, %zu relocations from the ROM",
                overlay_recipe.overlays.size(), overlay_files.function_count, overlay_files.reloc_count);
  // The overlay sections are appended to the recipe's symbol file, and the merged text is written
  // into the work folder.
  const std::string syms = merge_overlay_sections(read_text_file(recipe / host_syms_toml_name()), overlay_files);
  // The || chain stops at the first failed write, whose message write_work_file has already put in
  // error.
  if (!write_work_file(work / host_syms_toml_name(), syms, error) ||
      !write_work_file(work / "vesk_overlay_table.inc", overlay_files.table, error) ||
      !write_work_file(work / "codeblob.bin", overlay_files.blob.data(), overlay_files.blob.size(), error))
  {
    return false;
  }
  end_build_step(timer);
  if (build_cancelled())
  {
    return false;
  }

  // On hosts whose libraries end in "dll", the bundled tools carry ".exe"; elsewhere they have no
  // suffix.
  const std::string suffix = std::string(platform::library_extension()) == "dll" ? ".exe" : "";
  const fs::path tools = resources / "tools";

  // Step 2: MIPS to C.
  timer = begin_build_step(2, "");
  // The config is copied into the work folder and the recompiler runs on that copy; step 4 scans
  // work/TranslatedFuncs for its output.
  if (!copy_work_file(recipe / host_toml_name(), work / host_toml_name(), error) ||
      !run_recompiler("V64Orevad", tools / ("V64Orevad" + suffix), work / host_toml_name(),
                      work / "logs" / "v64orevad.log", work / "TranslatedFuncs" / "funcs.h", error))
  {
    return false;
  }
  end_build_step(timer);

  // Step 3: the audio microcode.
  timer = begin_build_step(3, "");
  if (!copy_work_file(recipe / asp_main_toml_name(), work / asp_main_toml_name(), error) ||
      !run_recompiler("RIRErezad", tools / ("RIRErezad" + suffix), work / asp_main_toml_name(),
                      work / "logs" / "rirerezad.log", work / "n_aspMain.cpp", error))
  {
    return false;
  }
  end_build_step(timer);

  // Step 4: the generated C, one job per file.
  std::vector<fs::path> sources;
  for (fs::directory_iterator it(work / "TranslatedFuncs", ec), end; !ec && it != end; it.increment(ec))
  {
    const std::string name = utf8(it->path().filename());
    if (name.size() >= 6 && name.rfind("funcs_", 0) == 0 && it->path().extension() == ".c")
    {
      sources.push_back(it->path());
    }
  }
  // Sorting keeps the object list, and so the link order, the same from build to build whatever
  // order the directory listing gives.
  std::sort(sources.begin(), sources.end());
  timer = begin_build_step(4, std::to_string(sources.size()) + " files on " + std::to_string(build_thread_figure()) +
                                  " threads");
  std::vector<std::string> objects;
  CompileContext context{toolchain, include_flags_for(resources, work_text), objects};
  std::vector<CommandLine> jobs;
  for (const fs::path& source : sources)
  {
    // Each source maps to an object under work/obj, e.g. funcs_3.c becomes obj/funcs_3.o; the
    // object is added to objects, which step 6 links.
    const std::string object = work_text + "/obj/" + utf8(source.stem()) + ".o";
    objects.push_back(object);
    jobs.push_back(c_compile_command(toolchain, context.include_flags, utf8(source), object));
  }
  // The glue and the audio microcode (step 5) need only the recompilers' output: their jobs start as soon as
  // the C jobs are all taken, on the threads that the last C jobs leave idle.
  const fs::path sdk = resources / "sdk";
  std::vector<CommandLine> glue_jobs(3);
  // game_lib.cpp gets the code class and the work folder as an include path, where step 1 wrote
  // vesk_overlay_table.inc.
  cxx_compile_command(context, glue_jobs[0], utf8(sdk / "game" / "game_lib.cpp"), work_text + "/obj/game_lib.o",
                      {"-DVESK_CODE_CLASS=\"" + code_class + "\"", "-DVESK_HAS_OVERLAYS=1", "-I" + work_text});
  // Both RSP sources are built with dmem renamed to the same symbol, vesk_game_dmem.
  cxx_compile_command(context, glue_jobs[1], utf8(sdk / "game" / "game_rsp.cpp"), work_text + "/obj/game_rsp.o",
                      {"-Ddmem=vesk_game_dmem", "-msse4.1"});
  cxx_compile_command(context, glue_jobs[2], work_text + "/n_aspMain.cpp", work_text + "/obj/n_aspMain.o",
                      {"-Ddmem=vesk_game_dmem", "-msse4.1"});
  std::string glue_error;
  bool glued = false;
  // The glue reports through its own glued and glue_error, so a C-job failure and a glue failure
  // cannot overwrite each other's message.
  const auto run_glue = [&](size_t) { glued = run_jobs_parallel(glue_jobs, work / "logs", "cxx", glue_error); };
  // On a thread of its own, joined on every early return; with no thread for it, it runs on this one once the C
  // jobs are done.
  std::vector<std::jthread> glue;
  const auto start_glue = [&] { glue = start_helpers("Library Glue", 1, run_glue); };
  publish_total(static_cast<int>(jobs.size()));
  // run_jobs_parallel calls start_glue during the C jobs. If the C jobs fail or are cancelled, the
  // return still waits for the glue thread to join.
  if (!run_jobs_parallel(jobs, work / "logs", "cc", error, start_glue) || build_cancelled())
  {
    return false;
  }
  end_build_step(timer);

  // Step 5: the glue and the audio microcode, started during step 4.
  timer = begin_build_step(5, "");
  publish_total(3);
  // An empty glue means no helper thread was started, so the glue jobs run here, after the C jobs.
  if (glue.empty())
  {
    run_glue(0);
  }
  // Clearing the vector joins the helper, so glued and glue_error hold their final values before
  // they are read.
  glue.clear();
  if (!glued || build_cancelled())
  {
    if (!glued)
    {
      error = glue_error;
    }
    return false;
  }
  if (BuildState* state = current_build_state)
  {
    state->done.exchange(3);
  }
  end_build_step(timer);

  // Step 6: link, place, manifest.
  timer = begin_build_step(6, "");
  const std::string library_name = utf8(library_path.filename());
  const fs::path link_log = work / "logs" / "link.log";
  // The link writes into the work folder, so a failed or cancelled link leaves any existing
  // library and manifest as they were.
  const LoggedRun link = run_logged(link_command(toolchain, work_text + "/" + library_name, objects), link_log);
  if (link.result == kProcessCancelled)
  {
    return false;
  }
  if (link.result != 0)
  {
    return fail(failure_report("linking the game library", link));
  }
  const fs::path manifest = game_library::manifest_path(library_path);
  // The old manifest is removed before the library is replaced, so until the new manifest is
  // written no manifest names the file being swapped.
  fs::remove(manifest, ec);
  fs::remove(library_path, ec);
  ec.clear();
  // When rename fails, the file is copied instead; only a failed copy as well ends the build.
  fs::rename(work / library_name, library_path, ec);
  std::string reason;
  if (ec && !copy_whole_file(work / library_name, library_path, reason))
  {
    return fail("cannot place the library at " + utf8(library_path) + ": " + reason);
  }
  std::vector<uint8_t> library;
  FileCheck check = FileCheck::Regular;
  // errno is cleared so open_failure_text reports the reason from this read alone.
  errno = 0;
  if (!read_file(library_path, library, &check))
  {
    return fail("cannot read back the library at " + utf8(library_path) + ": " +
                open_failure_text(library_path, check, errno));
  }
  if (library.empty())
  {
    return fail("the library at " + utf8(library_path) + " is empty");
  }
  // The manifest is the inputs text followed by "lib=<XXH3 of the library> size=<bytes>", e.g.
  // "size=5242880" for a 5 MiB library.
  const std::string text = manifest_inputs + "lib=" + hex64(XXH3_64bits(library.data(), library.size())) +
                           " size=" + std::to_string(library.size()) + "\n";
  FileReplace how;
  // The temporary file is kept on a failed write so that the message at 458 can name it.
  how.remove_temporary_on_failure = false;
  const ReplaceResult written = replace_file(manifest, text, how);
  if (written.failure == ReplaceFailure::Write)
  {
    return fail("cannot write " + utf8(written.temporary) + ": " + written.message);
  }
  if (!written)
  {
    return fail("cannot write " + utf8(manifest) + ": " + written.message);
  }
  end_build_step(timer);
  if (BuildState* state = current_build_state)
  {
    // A step equal to kBuildStepCount is what the progress view draws as every row finished.
    state->step.exchange(kBuildStepCount);
  }

  print_and_log("[first-run] done in %.1f s; library %s (%.1f MB)", seconds_since_start(build_start),
                utf8(library_path).c_str(), static_cast<double>(library.size()) / 1048576.0);
  print_and_log("%s", timings_line().c_str());
  // Every failure returns before this point, so a failed build always leaves its work folder and
  // logs in place; keep_work keeps them after a success too.
  if (!keep_work)
  {
    fs::remove_all(work, ec);
  }
  return true;
}

} // namespace

// Uses the compiler that find_toolchain locates.
bool build_game_library(const GameVersion& version, const fs::path& stored_rom, const fs::path& game_folder,
                        const fs::path& library_path, const std::string& manifest_inputs, bool keep_work,
                        std::string& error)
{
  return build(nullptr, version, stored_rom, game_folder, library_path, manifest_inputs, keep_work, error);
}

bool build_game_library(const Toolchain& toolchain, const GameVersion& version, const fs::path& stored_rom,
                        const fs::path& game_folder, const fs::path& library_path, const std::string& manifest_inputs,
                        bool keep_work, std::string& error)
{
  return build(&toolchain, version, stored_rom, game_folder, library_path, manifest_inputs, keep_work, error);
}

} // namespace vesk::firstrun
