#include "tests/support/engines.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

namespace testsupport {

std::vector<std::string> engineNames() {
  std::vector<std::string> names{"sqlite"};
  const char* pg = std::getenv("DEALS_TEST_PG");
  if (pg && *pg) names.push_back("postgres");
  return names;
}

std::string engineTestName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

EngineDb::EngineDb(const std::string& engine) : engine_(engine) {
  if (engine == "postgres") {
    const char* pg = std::getenv("DEALS_TEST_PG");
    location_ = pg ? pg : "";
    static std::atomic<int> serial{0};
    prefix_ = "T" + std::to_string(getpid()) + "_" + std::to_string(::time(nullptr) % 100000) + "_" +
              std::to_string(++serial) + "_";
  } else {
    dir_ = std::make_unique<TempDir>();
    location_ = dir_->path();
  }
}

EngineDb::~EngineDb() = default;

std::string EngineDb::table(std::string_view base) const { return prefix_ + std::string(base); }

std::unique_ptr<host::Store> EngineDb::open() const {
  host::Error error;
  auto store = host::openStore(location_, error);
  EXPECT_TRUE(store) << "cannot open " << engine_ << " database: " << error.text;
  return store;
}

}  // namespace testsupport
