// The ROM identification and check against this program's own version table.
#pragma once

#include "host/rom/rom_check.h"
#include "host/rom/rom_identity.h"

#include <filesystem>

namespace vesk::rom
{

// The host's version table with VersionInfo::has_payload and list_runnable_versions.
const VersionCatalog& host_catalog();

// identify and check_report with the host's catalog.
RomIdentity identify(const std::filesystem::path& path);
RomCheckReport check_report(const std::filesystem::path& path);

} // namespace vesk::rom
