// Start-up around the context builder: runs it on a thread of its own with an
// 8 MiB stack and waits for it, before anything of the host exists.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/context/app_context.h"

namespace vemo::context {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "vemo-ctx-build";

using ContextBuilder = std::function<AppContext(PackagedContent)>;

// What the context thread produced: the finished record, or the message of the
// failure that ended construction.
struct ContextThreadOutcome {
  std::optional<AppContext> context;
  std::string failure;
};

// Runs `builder` with `content` on a new thread with `stack_bytes` of stack
// and joins it. Never exits the process; `failure` is set (one line) when the
// thread cannot be created or the builder threw.
ContextThreadOutcome run_context_thread(PackagedContent content, const ContextBuilder& builder,
                                        std::size_t stack_bytes = kContextThreadStackBytes);

// What the host's run() calls: the finished context, or one line on standard
// error and exit status 101 (no partial context ever reaches the caller).
AppContext build_on_context_thread(PackagedContent content,
                                   const ContextBuilder& builder = &app_context_entry);

}  // namespace vemo::context
