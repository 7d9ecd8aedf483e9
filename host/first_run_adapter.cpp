// The first run as start-up calls it: the builder's services come from the version table, the ROM
// checks and the code-class registry of this program.
#include "host/first_run_adapter.h"

#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/firstrun/first_run.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/services.h"
#include "host/host_catalog.h"
#include "host/rom/code_blob.h"
#include "xrt/overlays.h"
#include "xrt/registration.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// The descriptor's section records are the runtime's, by layout.
static_assert(sizeof(vesk::GameSection) == sizeof(xrt::overlays::SectionEntry));
// These checks make the reinterpret_cast in register_code_class rest on matching layout: if
// GameSection or GameFunctionEntry changes size, or a field moves, the build stops here.
static_assert(offsetof(vesk::GameSection, funcs) == offsetof(xrt::overlays::SectionEntry, funcs));
static_assert(offsetof(vesk::GameSection, index) == offsetof(xrt::overlays::SectionEntry, index));
static_assert(sizeof(vesk::GameFunctionEntry) == sizeof(xrt::overlays::FunctionEntry));

namespace vesk::firstrun
{

namespace
{

// Builds one GameVersion per version-table entry, in table order. The flow's version index and
// check_rom's index are positions in this list.
std::vector<GameVersion> host_versions()
{
  std::vector<GameVersion> versions;
  for (const VersionInfo* version = version_table_begin(); version != version_table_end(); ++version)
  {
    versions.push_back(describe_version(*version));
  }
  return versions;
}

// The loader's record, kept for the process as the registry keeps its address.
CodeClassRecord s_code_class;

// Overwrites the one static record from the library's descriptor and registers its address, so a
// second call changes what the registry already holds. The overlays pointer points into
// library.overlays (null when empty), so that vector must outlive the registration.
void register_code_class(const game_library::LoadedLibrary& library)
{
  const GameLibraryDescriptor& descriptor = *library.descriptor;
  s_code_class = CodeClassRecord{};
  s_code_class.name = descriptor.code_class;
  // The descriptor's section records have the runtime's layout (GameSection).
  s_code_class.sections = reinterpret_cast<const xrt::overlays::SectionEntry*>(descriptor.sections);
  s_code_class.section_count = descriptor.section_count;
  s_code_class.section_index_table = descriptor.section_index_table;
  s_code_class.section_index_count = descriptor.section_index_count;
  s_code_class.entry = descriptor.entry;
  s_code_class.overlays = library.overlays.empty() ? nullptr : library.overlays.data();
  s_code_class.overlay_count = library.overlays.size();
  add_code_class(&s_code_class);
}

// Fills every service that start-up has not set already.
void install_host_services()
{
  Services& svc = services();
  // Each service is filled only when it is still null, so any service start-up has already set
  // takes precedence.
  if (!svc.versions)
  {
    svc.versions = host_versions;
  }
  if (!svc.list_runnable_versions)
  {
    svc.list_runnable_versions = [] { return list_runnable_versions(); };
  }
  if (!svc.check_rom)
  {
    svc.check_rom = [](const std::filesystem::path& path)
    {
      const RomCheckReport report = rom::check_report(path);
      RomCheck check;
      // A passing report gives 0. A failing one gives its detail code when nonzero, else its
      // result: result 3 with detail 7 gives 7, and result 3 with detail 0 gives 3.
      check.result = report.result == 0 ? 0 : (report.detail != 0 ? report.detail : report.result);
      check.message = report.message;
      if (report.result == 0 && report.version)
      {
        // The list comes through the versions service, which may be one start-up installed. The
        // version index is the position whose record pointer equals the report's. If several
        // match, the last wins; if none matches, check.version keeps RomCheck's default.
        const std::vector<GameVersion> versions = services().versions();
        for (size_t i = 0; i < versions.size(); ++i)
        {
          if (versions[i].record == report.version)
          {
            check.version = static_cast<int>(i);
          }
        }
      }
      return check;
    };
  }
  if (!svc.select_rom)
  {
    svc.select_rom = [](const std::filesystem::path& path, const std::string& game_id)
    { return xrt::select_rom(path, game_id); };
  }
  if (!svc.verify_stored_roms)
  {
    svc.verify_stored_roms = xrt::verify_stored_roms;
  }
  if (!svc.is_rom_valid)
  {
    svc.is_rom_valid = [](const std::string& game_id) { return xrt::is_rom_valid(game_id); };
  }
  if (!svc.unpack_code_blob)
  {
    svc.unpack_code_blob = [](const GameVersion& version, const std::vector<uint8_t>& rom, std::vector<uint8_t>& blob,
                              std::string& error) { return rom::unpack_code_blob(*version.record, rom, blob, error); };
  }
  if (!svc.add_code_class)
  {
    svc.add_code_class = register_code_class;
  }
  if (!svc.verbose)
  {
    svc.verbose = [] { return g_host_options.verbose; };
  }
}

} // namespace

int run_first_run(const Params& params, const VersionInfo*& chosen)
{
  install_host_services();
  int index = -1;
  // chosen is written only when the flow returns 0 with an index of 0 or more; otherwise it keeps
  // the caller's value.
  const int code = first_run_flow(params, index);
  if (code == 0 && index >= 0)
  {
    // The list is fetched again through the same service, so the index matches only if that
    // service returns the same order each call.
    chosen = services().versions()[static_cast<size_t>(index)].record;
  }
  return code;
}

} // namespace vesk::firstrun

namespace vesk::firstrun
{

bool has_recipe_for_version(const VersionInfo& version)
{
  return has_recipe_for(version.code_class, version.short_id);
}

} // namespace vesk::firstrun
