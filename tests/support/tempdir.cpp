/*
 * Creates uniquely named scratch directories with mkdtemp and deletes them through
 * std::filesystem.
 */
#include "tests/support/tempdir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testsupport {

std::string makeTempDir(const std::string& prefix) {
  // mkdtemp overwrites the X's in this buffer, so it must be writable and afterwards holds the
  // result.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  return pattern;
}

void removeTempDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace testsupport
