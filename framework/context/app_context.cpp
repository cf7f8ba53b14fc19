/*
 * Defines AppContext's constructor, which moves the configuration, content provider and command
 * authority into their members, plus its defaulted move constructor and destructor.
 */
#include "framework/context/app_context.h"

namespace vemo::context {

AppContext::AppContext(AppConfig config, std::unique_ptr<PackagedContent> provider,
                       CommandAuthority command_authority)
    : configuration(std::move(config)),
      content(std::move(provider)),
      authority(std::move(command_authority)) {}

AppContext::AppContext(AppContext&&) noexcept = default;
AppContext::~AppContext() = default;

}  // namespace vemo::context
