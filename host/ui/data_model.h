// The menu's data models: named variables read through getters and changed through setters, with the
// dirty marks that tell the pages which values to read again, and named events with integer parameters.
// Present thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::ui
{

enum class VarKind
{
  Text,
  OnOff, // the texts "On" and "Off"
  Bool,
  Int,
  List, // rows the page reads from their own storage; only the dirty mark lives here
};

using Value = std::variant<std::string, bool, std::int32_t>;
using Getter = std::function<Value()>;
using Setter = std::function<void(const Value&)>;
using EventHandler = std::function<void(const std::vector<std::int32_t>&)>;

// A value as text ("On"/"Off" for a bool, decimal for an int), as bool and as int.
std::string value_text(const Value& value);
bool value_flag(const Value& value);
std::int32_t value_int(const Value& value);

class DataModel
{
public:
  explicit DataModel(std::string name);

  const std::string& name() const { return m_name; }

  // A variable without a setter is read-only.
  void bind(std::string variable, VarKind kind, Getter get, Setter set = {});
  void bind_event(std::string event, EventHandler handler);

  // The value, read again through the getter when the variable is dirty or was never read; a List
  // variable reads as an empty text and only loses its dirty mark. Valid until the variable is read again.
  const Value& get(std::string_view variable);
  // The value as text, kept beside the value: reading it again allocates nothing until the value changes.
  const std::string& text(std::string_view variable);
  bool flag(std::string_view variable) { return value_flag(get(variable)); }
  std::int32_t number(std::string_view variable) { return value_int(get(variable)); }

  // Converts the value to the variable's kind, calls its setter and marks it dirty; false for an unknown
  // or read-only variable.
  bool set(std::string_view variable, const Value& value);
  // False for an unknown event.
  bool fire(std::string_view event, const std::vector<std::int32_t>& parameters);

  void dirty(std::string_view variable);
  void dirty_all();
  bool is_dirty(std::string_view variable) const;

  std::vector<std::string> variables() const;
  bool has(std::string_view variable) const;
  VarKind kind(std::string_view variable) const;
  bool writable(std::string_view variable) const;

private:
  struct Variable
  {
    std::string name;
    VarKind kind = VarKind::Text;
    Getter get;
    Setter set;
    Value cached;
    std::string cached_text;
    bool dirty = true;
  };
  struct Event
  {
    std::string name;
    EventHandler handler;
  };

  Variable* find(std::string_view variable);
  const Variable* find(std::string_view variable) const;

  std::string m_name;
  std::vector<Variable> m_variables;
  std::vector<Event> m_events;
};

// The models of one menu, in creation order.
class ModelContext
{
public:
  // Null when a model of that name exists already.
  DataModel* create(std::string name);
  DataModel* find(std::string_view name) const;
  const std::vector<std::unique_ptr<DataModel>>& models() const { return m_models; }

private:
  std::vector<std::unique_ptr<DataModel>> m_models;
};

} // namespace vesk::ui
