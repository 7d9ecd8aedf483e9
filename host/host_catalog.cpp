// The ROM check against the host's own version table. Kept out of the ROM library so tools and tests
// that pass their own catalog do not need the host.
#include "host/host_catalog.h"

#include "host/core/version.h"

namespace vesk::rom
{

const VersionCatalog& host_catalog()
{
  static const VersionCatalog s_catalog{version_table_begin(), version_table_end(),
                                        [](const VersionInfo& v) { return v.has_payload(); },
                                        [] { return list_runnable_versions(); }, plays_test_cartridge()};
  return s_catalog;
}

RomIdentity identify(const std::filesystem::path& path)
{
  return identify(path, host_catalog());
}

RomCheckReport check_report(const std::filesystem::path& path)
{
  return check_report(path, host_catalog());
}

} // namespace vesk::rom
