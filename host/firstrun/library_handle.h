// Opening and closing game libraries.
#pragma once

#include <filesystem>
#include <string>

namespace vesk::game_library
{
struct LoadedLibrary;
}

namespace vesk::firstrun
{

// Loads a game library. A path opened before in this process is loaded through a copy with a fresh
// name, so the loader never hands back an older image that is still mapped under that name.
void* open_game_library(const std::filesystem::path& path, std::string& error);
void close_game_library(void* handle);

// Closes the library on scope exit unless released.
class LibraryGuard
{
public:
  explicit LibraryGuard(void* handle) : m_handle(handle) {}
  ~LibraryGuard()
  {
    if (m_handle)
    {
      close_game_library(m_handle);
    }
  }
  LibraryGuard(const LibraryGuard&) = delete;
  LibraryGuard& operator=(const LibraryGuard&) = delete;
  void* release()
  {
    void* handle = m_handle;
    m_handle = nullptr;
    return handle;
  }

private:
  void* m_handle;
};

void register_loaded_class(const game_library::LoadedLibrary& library);

} // namespace vesk::firstrun
