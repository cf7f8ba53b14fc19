// The persistent key-value store: JSON files in the application's data
// folder, opened by file name. Saves are atomic and private (0600). A file
// that holds no store data (not JSON, not an object) is moved aside as
// "<file>.damaged-<unix seconds>[-N]", logged, and its store starts afresh. In the
// store file of the workspaces the values under "tokens" are sealed on disk
// and plain in memory, so page code sees tokens and the file never does.
// Thread-safe: the commands run on the main thread, file work on the
// spawner's workers; every store's state is guarded by one mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/base/result.h"
#include "framework/facilities/facility.h"
#include "framework/facilities/spawner.h"
#include "framework/facilities/token_seal.h"

namespace vemo::facilities {

struct StoreSettings {
  std::string data_folder;                         // absolute; default_store_folder() in the host
  std::string protected_file = "workspaces.json";  // the file whose "tokens" are sealed
  std::string protected_key = "tokens";
  // The most one store file may take; a save past it is refused.
  uint64_t max_file_bytes = uint64_t{64} << 20;
};

// $XDG_DATA_HOME (else ~/.local/share) followed by "<app folder>".
std::string default_store_folder(std::string_view app_folder);

// Checks a file name from the page: relative, no "." or ".." parts, no empty parts.
Status check_store_path(const std::string& path);

class StoreFacility : public Facility {
 public:
  // Told of each change the page makes to one store file's data: the key it
  // set or deleted ("" when it cleared or reset the whole data) and the whole
  // data before and after, on the thread of the command, after the change and
  // outside the store's lock. Tokens are plain in both: a listener must never
  // write them anywhere.
  using ChangeListener =
      std::function<void(const std::string& key, const ipc::Json& before, const ipc::Json& after)>;

  StoreFacility(StoreSettings settings, std::shared_ptr<TokenSeal> seal, Spawner spawn);

  // One listener per file name (the page's); a later one replaces it.
  void set_change_listener(const std::string& path, ChangeListener listener);

  std::string_view name() const override { return "store"; }
  ipc::CommandTable commands() override;

 private:
  // Everything the workers touch; they keep it alive past the facility.
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vemo::facilities
