// The first run as start-up calls it: fills the builder's services from this program's version
// table, ROM checks, ROM store and code-class registry, then runs the first-run flow.
#pragma once

#include "host/firstrun/first_run.h"

namespace vesk::firstrun
{

// 0, or one of the result codes of first_run.h; chosen is the version the flow settled on.
int run_first_run(const Params& params, const VersionInfo*& chosen);

// A complete recipe for the version ships in the resources folder (has_recipe_for on its class and id).
bool has_recipe_for_version(const VersionInfo& version);

} // namespace vesk::firstrun
