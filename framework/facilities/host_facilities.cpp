/*
 * Builds the host's page facilities in their registration order, handing each the config settings,
 * spawner, platform services or hooks it needs. The updater's target falls back to the installed
 * executable. The store's token seal draws its key from a UserTokenKeySource that reports keyring
 * prompts to the pages as events.
 */
#include "framework/facilities/host_facilities.h"

#include "framework/facilities/dialog_facility.h"
#include "framework/facilities/fs_facility.h"
#include "framework/facilities/notification_facility.h"
#include "framework/facilities/os_facility.h"
#include "framework/facilities/shell_facility.h"
#include "framework/facilities/store_facility.h"
#include "framework/facilities/token_key_store.h"
#include "framework/facilities/updater_facility.h"

namespace vemo::facilities {

std::vector<std::unique_ptr<Facility>> make_host_facilities(const context::AppConfig& config,
                                                            HostFacilityDeps deps) {
  std::vector<std::unique_ptr<Facility>> out;
  out.push_back(std::make_unique<ShellFacility>(
      ShellSettings::from_config(config.facility_settings("shell")), deps.spawn));
  out.push_back(std::make_unique<FsFacility>());
  out.push_back(std::make_unique<DialogFacility>());
  // Notifications are named by the product name when it is configured, and otherwise by the
  // identifier.
  out.push_back(std::make_unique<NotificationFacility>(
      config.product_name.value_or(config.identifier), deps.desktop.notifier));
  out.push_back(std::make_unique<OsFacility>());
  // deps is taken by value, so its process hooks and clipboard can be moved out here.
  out.push_back(std::make_unique<ProcessFacility>(std::move(deps.process), deps.executable));
  UpdaterSettings updater = UpdaterSettings::from_config(config.facility_settings("updater"),
                                                         config.version.value_or("0.0.0"));
  // An empty configured target means the updater replaces the executable found at start, which may
  // itself be empty.
  if (updater.target.empty()) updater.target = deps.executable;
  updater.user_agent = config.names.user_agent;
  out.push_back(std::make_unique<UpdaterFacility>(std::move(updater), deps.events, deps.spawn));
  // The store's files, the token key file and the key's Secret Service schema
  // are named after the identifier.
  // While the keyring's prompt waits for the user, the pages are told
  // ("store://keyring-prompt", true, then false once it is answered).
  ipc::EventSink* events = &deps.events;
  auto keys = std::make_shared<UserTokenKeySource>(
      default_token_key_file(config.identifier),
      TokenKeyItem{config.identifier + ".TokenKey", config.names.token_key_label},
      deps.desktop.key_store,
      [events](bool waiting) { events->emit(std::string(kKeyringPromptEvent), waiting); });
  out.push_back(
      std::make_unique<StoreFacility>(StoreSettings{default_store_folder(config.identifier)},
                                      std::make_shared<TokenSeal>(keys), deps.spawn));
  out.push_back(std::make_unique<ClipboardFacility>(std::move(deps.clipboard)));
  return out;
}

}  // namespace vemo::facilities
