// Temporary directories for tests: one fresh directory under the system's
// temporary directory per object, removed with everything in it when the
// object goes. Every fixture that needs a ":WORK:" directory or a database
// location of its own takes it from here.
#pragma once

#include <string>

namespace testsupport {

// makeTempDir: a new, empty directory named "<prefix>-XXXXXX" under the
// system's temporary directory; throws std::runtime_error when none can be
// made. The caller removes it (removeTempDir).
std::string makeTempDir(const std::string& prefix);
// removeTempDir: removes `path` with everything in it; quiet when it fails.
void removeTempDir(const std::string& path);

// TempDir: a fresh directory owned by the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "deals-test") : path_(makeTempDir(prefix)) {}
  ~TempDir() { removeTempDir(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
