/*
 * Persists the mod list in mods.json and runs the registry's background save thread. Setters put
 * messages on m_save_queue through send. save_thread_body gathers them until the queue has been
 * quiet for m_save_delay. write_pending then copies the pending data under the locks and writes
 * the files outside them. load_mods_config turns the saved order and enabled ids into m_mod_order
 * and enable_mod calls for the mods already opened, so it has effect only after they are opened.
 * stop_save_thread ends the loop and waits for its final write.
 */
#include "common/platform.h"
#include "libxrt/src/mods/registry.h"
#include "libxrt/src/mods/safe_file.h"

#include <algorithm>
#include <numeric>

namespace xrt::mods
{
namespace fs = std::filesystem;

namespace
{

// The strings of an array whose elements are all strings; nothing otherwise.
std::optional<std::vector<std::string>> string_list(const nlohmann::json& root, const char* key)
{
  // A missing key or a non-array value gives nothing, and one non-string element rejects the whole
  // list, so the caller keeps its old value.
  const auto it = root.find(key);
  if (it == root.end() || !it->is_array())
    return std::nullopt;
  std::vector<std::string> result;
  for (const nlohmann::json& item : *it)
  {
    if (!item.is_string())
      return std::nullopt;
    result.push_back(item.get<std::string>());
  }
  return result;
}

} // namespace

bool read_mods_config(const fs::path& path, std::string& latest_game_mode,
                      std::unordered_set<std::string>& enabled_mods, std::vector<std::string>& mod_order)
{
  const std::optional<nlohmann::json> root = read_json_with_backup(path);
  if (!root)
    return false;
  // A parsed value that is not an object still counts as read but changes no output.
  if (!root->is_object())
    return true;
  // Saved enabled ids are added to what the set already holds rather than replacing it.
  if (const auto enabled = string_list(*root, "enabled_mods"))
    enabled_mods.insert(enabled->begin(), enabled->end());
  // A present but non-string value clears the mode; an absent key leaves it as it was.
  if (const auto it = root->find("latest_game_mode"); it != root->end())
    latest_game_mode = it->is_string() ? it->get<std::string>() : std::string();
  // The saved order replaces the output whole.
  if (auto order = string_list(*root, "mod_order"))
    mod_order = std::move(*order);
  return true;
}

std::string mods_config_text(const std::string& latest_game_mode, const std::unordered_set<std::string>& enabled_mods,
                             const std::vector<std::string>& mod_order)
{
  nlohmann::json root = nlohmann::json::object();
  root["enabled_mods"] = nlohmann::json::array();
  // The array follows the unordered set's iteration, so its element order is not stable between
  // writes.
  for (const std::string& id : enabled_mods)
    root["enabled_mods"].push_back(id);
  root["latest_game_mode"] = latest_game_mode;
  root["mod_order"] = mod_order;
  return root.dump(4);
}

bool write_mods_config(const fs::path& path, const std::string& latest_game_mode,
                       const std::unordered_set<std::string>& enabled_mods, const std::vector<std::string>& mod_order)
{
  return write_replacing(path, mods_config_text(latest_game_mode, enabled_mods, mod_order));
}

void ModRegistry::load_mods_config()
{
  std::unordered_set<std::string> enabled;
  std::vector<std::string> order;
  {
    std::lock_guard lock(m_registry_mutex);
    // Read under the registry mutex because it writes m_latest_game_mode. Its result is not
    // checked: when nothing reads, enabled and order stay empty, every mod keeps its open order
    // and only enabled_by_default mods are enabled below.
    read_mods_config(m_mods_config_path, m_latest_game_mode, enabled, order);
  }
  const std::size_t count = m_opened_mods.size();
  // Sort keys. An unlisted mod keeps its index, which is below count, and a listed one gets count
  // plus its saved position. Unlisted mods therefore come first in open order and listed ones
  // follow in saved order. Example: mods a, b, c at 0, 1, 2 with saved order [c, a] give keys [4,
  // 1, 3] and the order b, c, a.
  std::vector<std::size_t> keys(count);
  std::iota(keys.begin(), keys.end(), std::size_t{0});
  std::vector<bool> listed(count, false);
  for (std::size_t j = 0; j < order.size(); ++j)
  {
    // Ids that are not opened are skipped; an id saved twice takes its last position.
    if (const auto index = find_mod(order[j]))
    {
      keys[*index] = count + j;
      listed[*index] = true;
    }
  }
  {
    std::lock_guard lock(m_registry_mutex);
    m_mod_order.resize(count);
    std::iota(m_mod_order.begin(), m_mod_order.end(), std::size_t{0});
    // The keys are distinct, so the sorted order is fully determined.
    std::sort(m_mod_order.begin(), m_mod_order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    // m_order_positions must follow every change to m_mod_order.
    rebuild_order_positions();
  }
  for (std::size_t index = 0; index < count; ++index)
  {
    const ModEntry& mod = m_opened_mods[index];
    // A mod is enabled if it was saved as enabled, or if it is absent from the saved order and
    // enabled by default, so a listed but not enabled mod stays off. enable_mod takes the registry
    // mutex itself, so it is called outside the locked scopes, with trigger_save false so loading
    // queues no write.
    if (enabled.contains(mod.mod_id) || (!listed[index] && mod.enabled_by_default))
      enable_mod(mod.mod_id, true, false);
  }
}

void ModRegistry::set_mod_config_value(std::size_t index, const std::string& option_id,
                                       const config::ConfigValue& value)
{
  // An out-of-range index is ignored and queues nothing.
  if (index >= m_opened_mods.size())
    return;
  // m_config_mutex also guards the config objects while the save thread copies them.
  std::lock_guard lock(m_config_mutex);
  m_opened_mods[index].config.set_value(option_id, value);
  // Queues this mod's own config file, which is written once the save delay passes with no further
  // messages.
  send(ModConfigQueueSaveMod{m_opened_mods[index].mod_id});
}

void ModRegistry::set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                             const config::ConfigValue& value)
{
  if (const auto index = find_mod(mod_id))
    set_mod_config_value(*index, option_id, value);
}

config::ConfigValue ModRegistry::get_mod_config_value(std::size_t index, const std::string& option_id)
{
  // An out-of-range index, like an unknown id below, gives a default ConfigValue.
  if (index >= m_opened_mods.size())
    return {};
  std::lock_guard lock(m_config_mutex);
  return m_opened_mods[index].config.get_value(option_id);
}

config::ConfigValue ModRegistry::get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id)
{
  const auto index = find_mod(mod_id);
  return index ? get_mod_config_value(*index, option_id) : config::ConfigValue{};
}

std::string ModRegistry::get_latest_game_mode() const
{
  std::lock_guard lock(m_registry_mutex);
  return m_latest_game_mode;
}

void ModRegistry::set_latest_game_mode(const std::string& game_mode)
{
  {
    std::lock_guard lock(m_registry_mutex);
    m_latest_game_mode = game_mode;
  }
  // The save thread treats this message like ModConfigQueueSave and rewrites mods.json, which
  // holds the mode.
  send(ModConfigSetLatestGamemode{});
}

void ModRegistry::send(ModConfigQueueMessage message)
{
  m_save_queue.enqueue(std::move(message));
}

void ModRegistry::stop_save_thread()
{
  // Not joinable once stopped or detached, so a repeated call, such as the destructor's after an
  // explicit one, returns here.
  if (!m_save_thread.joinable())
    return;
  // A forked child (a death test's) exits without the thread, which lives on in its parent only.
  if (vesk::platform::process_id() != m_save_thread_process)
  {
    // Detaching leaves the std::thread not joinable, so its destructor does not terminate the
    // child.
    m_save_thread.detach();
    return;
  }
  // Ends the loop; the thread then writes what it has gathered, and join waits for that write.
  send(ModConfigQueueEnd{});
  m_save_thread.join();
}

void ModRegistry::write_pending(std::set<std::string>& pending_mod_ids, bool& save_mod_list)
{
  if (!pending_mod_ids.empty())
  {
    // Each file's path and contents, taken under the locks; the writes need neither the locks nor the
    // mods' configuration objects.
    std::vector<std::pair<fs::path, nlohmann::json>> snapshots;
    {
      // The registry mutex is taken first and the config mutex inside it; code that holds both
      // must take them in this order.
      std::lock_guard registry_lock(m_registry_mutex);
      for (const std::string& id : pending_mod_ids)
      {
        // Ids of mods closed since the request are dropped, and the set is cleared of them too.
        if (const auto index = find_mod(id))
        {
          std::lock_guard config_lock(m_config_mutex);
          const config::Config& mod_config = m_opened_mods[*index].config;
          snapshots.emplace_back(mod_config.storage_path(), mod_config.save_storage());
        }
      }
    }
    for (const auto& [path, contents] : snapshots)
      config::write_storage_file(path, contents);
    pending_mod_ids.clear();
  }
  if (save_mod_list)
  {
    save_mod_list = false;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    std::string game_mode;
    fs::path path;
    {
      std::lock_guard lock(m_registry_mutex);
      enabled = m_enabled_mods;
      // m_mod_order holds indices, and the file stores the matching ids in load order.
      for (const std::size_t index : m_mod_order)
        order.push_back(m_opened_mods[index].mod_id);
      game_mode = m_latest_game_mode;
      path = m_mods_config_path;
    }
    // Written after the lock is released, so the registry is not held during file I/O.
    write_mods_config(path, game_mode, enabled, order);
  }
}

void ModRegistry::save_thread_body()
{
  std::set<std::string> pending_mod_ids;
  bool save_mod_list = false;
  bool running = true;
  const auto handle = [&](ModConfigQueueMessage& message)
  {
    std::visit(
        [&](auto& payload)
        {
          using T = std::decay_t<decltype(payload)>;
          // The set merges repeated saves of one mod. Every message other than the end only marks
          // mods.json for writing.
          if constexpr (std::is_same_v<T, ModConfigQueueSaveMod>)
            pending_mod_ids.insert(payload.mod_id);
          else if constexpr (std::is_same_v<T, ModConfigQueueEnd>)
            running = false;
          else
            save_mod_list = true;
        },
        message);
  };
  ModConfigQueueMessage message;
  // Debounces writes. One blocking wait takes the first message, then timed waits restart with
  // each new message, and a write happens only after a whole m_save_delay passes with none.
  // Example with a one-second delay: messages at 0, 0.5 and 1.2 seconds are gathered and written
  // at 2.2 seconds. A steady stream postpones writing.
  while (running)
  {
    m_save_queue.wait_dequeue(message);
    handle(message);
    while (running)
    {
      if (!m_save_queue.wait_dequeue_timed(message, m_save_delay))
      {
        write_pending(pending_mod_ids, save_mod_list);
        // Back to the blocking wait, where the thread idles with nothing pending.
        break;
      }
      handle(message);
    }
  }
  // What arrived before the end is written now rather than lost.
  write_pending(pending_mod_ids, save_mod_list);
}

} // namespace xrt::mods
