// Small file fixtures for the host tests: a fresh folder per test, whole-file reads and writes, a folder's names, and
// an environment variable set for one scope.
#pragma once

#include "tests/support/non_ascii_name.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vesk::test
{

// A path of this test's own under the temporary folder: prefix, test name and the run's id (the test
// process's id, shared with its death-test children), so that two runs at once never share it.
inline std::filesystem::path test_temp_path(const std::string& prefix)
{
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const char* run = std::getenv("VESK_TEST_RUN_ID");
#if defined(_WIN32)
  const int pid = ::_getpid();
#else
  const int pid = ::getpid();
#endif
  std::string name =
      prefix + info->test_suite_name() + "_" + info->name() + "_" + (run ? std::string(run) : std::to_string(pid));
  for (char& c : name)
  {
    if (c == '/')
      c = '_';
  }
  return std::filesystem::path(::testing::TempDir()) / name;
}

// Sets or clears an environment variable for one scope.
class ScopedEnv
{
public:
  ScopedEnv(const char* name, const char* value) : m_name(name)
  {
    if (const char* old = std::getenv(name))
      m_old = old;
    set(name, value);
  }
  ~ScopedEnv() { set(m_name, m_old ? m_old->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  static void set(const char* name, const char* value)
  {
#if defined(_WIN32)
    // An empty value removes the variable on Windows.
    _putenv_s(name, value ? value : "");
#else
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
#endif
  }

  const char* m_name;
  std::optional<std::string> m_old;
};

class TempFolder
{
public:
  TempFolder() : m_path(test_temp_path("vesk_host_"))
  {
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
  }
  ~TempFolder()
  {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
  std::filesystem::path m_path;
};

// The test's temporary folder with a folder named kNonAsciiName in it.
class NonAsciiFolder
{
public:
  NonAsciiFolder()
      : m_path(m_parent.path() / std::filesystem::path(std::u8string(kNonAsciiName.begin(), kNonAsciiName.end())))
  {
    std::filesystem::create_directories(m_path);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const
  {
    return m_path / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

private:
  TempFolder m_parent;
  std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_file(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in the folder, sorted: the temporaries a write may have left included.
inline std::vector<std::string> names_in(const std::filesystem::path& folder)
{
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace vesk::test
