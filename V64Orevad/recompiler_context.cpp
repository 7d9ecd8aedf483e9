/*
 * Registers a mod's outside links in RecompilerContext, keeping each list and its by-name map in
 * step: a name's map value is its index in the list. add_dependency sizes the per-dependency event
 * and import maps. A dependency must therefore be added before add_import or add_dependency_event
 * uses its index.
 */
#include "V64Orevad/recompiler_context.h"

namespace V64Orevad
{

void RecompilerContext::add_dependency(const std::string& name)
{
  // Repeated names are ignored, and the first index stands.
  if (dependencies_by_name.contains(name))
    return;
  const size_t index = dependencies_by_name.size();
  dependencies.push_back(name);
  dependencies_by_name.emplace(name, index);
  dependency_events_by_name.resize(dependencies_by_name.size());
  dependency_imports_by_name.resize(dependencies_by_name.size());
}

void RecompilerContext::add_import(std::string name, size_t dependency_index)
{
  // The index must belong to an added dependency. A repeated name in one dependency now points at
  // the newest import, while the older one stays in imports.
  dependency_imports_by_name[dependency_index][name] = imports.size();
  imports.push_back(ImportSymbol{std::move(name), SectionImport, 0, true, dependency_index});
}

bool RecompilerContext::add_dependency_event(const std::string& name, size_t dependency_index, size_t& out_index)
{
  if (dependency_index >= dependencies_by_name.size())
    return false;
  auto& by_name = dependency_events_by_name[dependency_index];
  if (auto it = by_name.find(name); it != by_name.end())
  {
    out_index = it->second;
    return true;
  }
  out_index = dependency_events.size();
  dependency_events.push_back(DependencyEvent{dependency_index, name});
  by_name.emplace(name, out_index);
  return true;
}

bool RecompilerContext::add_callback(size_t dependency_event_index, size_t function_index)
{
  callbacks.push_back(Callback{function_index, dependency_event_index});
  return true;
}

void RecompilerContext::add_event(const std::string& name)
{
  // SectionEvent tells that symbol_index points into event_symbols, not reference_symbols; an
  // existing entry of that name is overwritten.
  reference_symbols_by_name[name] = SymbolReference{SectionEvent, event_symbols.size()};
  event_symbols.push_back(EventSymbol{name, SectionEvent, 0, true});
}

} // namespace V64Orevad
