#include <cstdio>

#include "db/database.h"
#include "platform/app_handle.h"

int main() {
  using namespace quelvora;
  const platform::AppHandle app("0.1.0", {});
  const std::string path = db::get_db_path(app);
  auto conn = db::init_db(path);
  if (!conn) {
    std::fprintf(stderr, "[DB] Failed to initialize database at %s: %s\n", path.c_str(),
                 conn.error().message.c_str());
    return 1;
  }
  return 0;
}
