#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace Kiln
{
// The renderer's file dialogs. The shown dialog comes from a provider: zenity by default, a scripted one
// in tests.
class FileDialog
{
public:
  // Display name and comma-separated extension list ("png,jpg"), UTF-8.
  struct Filter
  {
    std::string name;
    std::string pattern;
  };

  enum class Kind
  {
    Open,
    Save,
    Directory
  };

  class Provider
  {
  public:
    virtual ~Provider() = default;
    // The chosen path, or empty on cancel or error.
    virtual std::filesystem::path show(Kind kind, const std::vector<Filter>& filters) = 0;
  };

  // True while any file dialog is shown; the window filters read it on other threads.
  static std::atomic<bool> isOpen;

  static std::filesystem::path getOpenFilename(const std::vector<Filter>& filters);
  static std::filesystem::path getSaveFilename(const std::vector<Filter>& filters);
  static std::filesystem::path getDirectoryPath();

  // Null restores the zenity provider.
  static void setProvider(Provider* provider);

private:
  static std::filesystem::path show(Kind kind, const std::vector<Filter>& filters);
};

// Runs `zenity --file-selection` without a shell; absent zenity reads as a cancelled dialog.
class ZenityFileDialogProvider final : public FileDialog::Provider
{
public:
  std::filesystem::path show(FileDialog::Kind kind, const std::vector<FileDialog::Filter>& filters) override;

  // The argument list for one dialog (without the program name).
  static std::vector<std::string> arguments(FileDialog::Kind kind, const std::vector<FileDialog::Filter>& filters);
};
} // namespace Kiln
