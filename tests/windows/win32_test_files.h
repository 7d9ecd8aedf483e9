// A folder of the test's own with a non-ASCII name, for the Windows tests.
#pragma once

#include "common/platform.h"
#include "tests/support/test_files.h"
#include "tests/windows/non_ascii_name.h"

#include <filesystem>
#include <string>

namespace vesk::test
{

// The test's temporary folder with a folder named kNonAsciiName in it.
class NonAsciiFolder
{
public:
  NonAsciiFolder() : m_path(m_parent.path() / platform::path_from_utf8(kNonAsciiName))
  {
    std::filesystem::create_directories(m_path);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / platform::path_from_utf8(name); }

private:
  TempFolder m_parent;
  std::filesystem::path m_path;
};

} // namespace vesk::test
