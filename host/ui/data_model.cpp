/*
 * Stores the menu pages' named variables and events, and converts values between text, bool and
 * int. Each DataModel keeps its variables in a vector searched by name, caching a getter's result
 * and its text until the variable is marked dirty; set converts an incoming value to the
 * variable's kind before calling its setter. ModelContext owns its models through unique_ptr, so a
 * DataModel pointer it returns stays valid as more are created.
 */
#include "host/ui/data_model.h"

#include <charconv>

namespace vesk::ui
{

std::string value_text(const Value& value)
{
  if (const auto* text = std::get_if<std::string>(&value))
    return *text;
  if (const auto* flag = std::get_if<bool>(&value))
    return *flag ? "On" : "Off";
  // Neither text nor bool, so the int alternative is the one held.
  return std::to_string(std::get<std::int32_t>(value));
}

bool value_flag(const Value& value)
{
  // Only the exact text "On" is true; "on", "1" and "Yes" are false.
  if (const auto* text = std::get_if<std::string>(&value))
    return *text == "On";
  if (const auto* flag = std::get_if<bool>(&value))
    return *flag;
  return std::get<std::int32_t>(value) != 0;
}

std::int32_t value_int(const Value& value)
{
  if (const auto* text = std::get_if<std::string>(&value))
  {
    std::int32_t number = 0;
    const char* begin = text->data();
    const char* end = begin + text->size();
    // from_chars stops at the first non-digit, so "12px" reads 12, while "", " 7", "+7" and values
    // beyond int32 read 0.
    if (std::from_chars(begin, end, number).ec != std::errc())
      return 0;
    return number;
  }
  if (const auto* flag = std::get_if<bool>(&value))
    return *flag ? 1 : 0;
  return std::get<std::int32_t>(value);
}

DataModel::DataModel(std::string name) : m_name(std::move(name)) {}

void DataModel::bind(std::string variable, VarKind kind, Getter get, Setter set)
{
  Variable entry;
  entry.name = std::move(variable);
  entry.kind = kind;
  entry.get = std::move(get);
  entry.set = std::move(set);
  m_variables.push_back(std::move(entry));
}

void DataModel::bind_event(std::string event, EventHandler handler)
{
  m_events.push_back({std::move(event), std::move(handler)});
}

const Value& DataModel::get(std::string_view variable)
{
  // An unknown name reads as an empty text.
  static const Value none = std::string();
  Variable* entry = find(variable);
  if (!entry)
    return none;
  // Variables start dirty, so the first read always goes through the getter; one without a getter
  // keeps the default Value, an empty string.
  if (entry->dirty)
  {
    entry->dirty = false;
    if (entry->get)
      entry->cached = entry->get();
    entry->cached_text = value_text(entry->cached);
  }
  return entry->cached;
}

const std::string& DataModel::text(std::string_view variable)
{
  static const std::string none;
  get(variable);
  const Variable* entry = find(variable);
  return entry != nullptr ? entry->cached_text : none;
}

bool DataModel::set(std::string_view variable, const Value& value)
{
  Variable* entry = find(variable);
  if (!entry || !entry->set)
    return false;
  // Text, OnOff and List variables all receive text, so a bool true reaches an OnOff setter as
  // "On".
  switch (entry->kind)
  {
  case VarKind::Bool:
    entry->set(value_flag(value));
    break;
  case VarKind::Int:
    entry->set(value_int(value));
    break;
  default:
    entry->set(value_text(value));
    break;
  }
  // Marked dirty instead of caching the passed value, so the next read shows what the setter
  // actually stored.
  entry->dirty = true;
  return true;
}

bool DataModel::fire(std::string_view event, const std::vector<std::int32_t>& parameters)
{
  // Only the first handler bound under a name runs; later ones with the same name are never
  // reached.
  for (const Event& entry : m_events)
  {
    if (entry.name == event)
    {
      entry.handler(parameters);
      return true;
    }
  }
  return false;
}

void DataModel::dirty(std::string_view variable)
{
  if (Variable* entry = find(variable))
    entry->dirty = true;
}

void DataModel::dirty_all()
{
  for (Variable& entry : m_variables)
    entry.dirty = true;
}

bool DataModel::is_dirty(std::string_view variable) const
{
  const Variable* entry = find(variable);
  return entry && entry->dirty;
}

std::vector<std::string> DataModel::variables() const
{
  std::vector<std::string> names;
  for (const Variable& entry : m_variables)
    names.push_back(entry.name);
  return names;
}

bool DataModel::has(std::string_view variable) const
{
  return find(variable) != nullptr;
}

VarKind DataModel::kind(std::string_view variable) const
{
  const Variable* entry = find(variable);
  return entry ? entry->kind : VarKind::Text;
}

bool DataModel::writable(std::string_view variable) const
{
  const Variable* entry = find(variable);
  return entry && entry->set;
}

DataModel::Variable* DataModel::find(std::string_view variable)
{
  // Reuses the const search and drops const from its result, since the object is not const in this
  // overload.
  return const_cast<Variable*>(static_cast<const DataModel*>(this)->find(variable));
}

const DataModel::Variable* DataModel::find(std::string_view variable) const
{
  // Linear search; with duplicate names the first bound wins.
  for (const Variable& entry : m_variables)
  {
    if (entry.name == variable)
      return &entry;
  }
  return nullptr;
}

DataModel* ModelContext::create(std::string name)
{
  if (find(name))
    return nullptr;
  // unique_ptr keeps each DataModel at a fixed address while m_models grows.
  m_models.push_back(std::make_unique<DataModel>(std::move(name)));
  return m_models.back().get();
}

DataModel* ModelContext::find(std::string_view name) const
{
  for (const auto& model : m_models)
  {
    if (model->name() == name)
      return model.get();
  }
  return nullptr;
}

} // namespace vesk::ui
