#include "tests/app/fixture.h"

#include "app/forms/sampledb.h"
#include "app/frontend/formview.h"
#include "tabswitch/layout.h"
#include "utils/utils.h"

namespace apptest {

FrontFixture::FrontFixture() {
  host.setAlias("WORK", dir.path());
  host.setAlias("ZEBFORMS", dir.path());
  host.setDatabase(dir.path());
  utils::Utils::registerWith(host);
  tabswitch::registerTabswitch(host);
  host::Error e;
  if (!appforms::ensureSampleDatabase(dir.path(), e)) ADD_FAILURE() << "sample database: " << e.text;
  desktop.attach(session);
}

FrontFixture::~FrontFixture() = default;

host::Form FrontFixture::openForm(const std::string& aliasPath) {
  host::Form f;
  if (!f.open(session, aliasPath)) ADD_FAILURE() << "cannot open " << aliasPath << ": " << session.pendingError().text;
  return f;
}

host::Form FrontFixture::openTabswitch() { return openForm(tabswitch::AliasPath); }

frontend::Screen FrontFixture::screen(int cols, int rows) {
  frontend::Screen s(cols, rows);
  frontend::paintScreen(s, session, desktop.statusLine(), nullptr, nullptr);
  return s;
}

std::vector<nlohmann::json> FrontFixture::run(const std::string& script) {
  in_.clear();
  in_.str(script);
  out_.str("");
  code_ = desktop.run();
  std::vector<nlohmann::json> dumps;
  std::istringstream lines(out_.str());
  std::string line;
  while (std::getline(lines, line)) dumps.push_back(nlohmann::json::parse(line));
  return dumps;
}

host::Object* FrontFixture::object(const std::string& name, int row) {
  const host::Object* root = frontend::activeRoot(session);
  return root ? frontend::findObject(*root, name, row) : nullptr;
}

std::string rows(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace apptest
