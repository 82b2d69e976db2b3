// The page's files, built into the program from app/web/static at build
// time (app/web/embed.cmake), so the server never reads a file a request
// names.
#pragma once

#include <string_view>

namespace web {

struct Asset {
  std::string_view name;  // the file's name in app/web/static ("app.js")
  std::string_view type;  // its content type
  std::string_view body;
};

// asset: the file named `name`; null when the program has none of that name.
const Asset* asset(std::string_view name);

}  // namespace web
