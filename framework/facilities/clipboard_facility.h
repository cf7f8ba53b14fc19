// Text on the clipboard for pages. The clipboard belongs to the toolkit, so
// the platform layer supplies a ClipboardAccess; without one every call is
// answered "Command … not found". The commands run on the main thread, where a
// ClipboardAccess is called too; it completes its callback once, possibly later.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/base/result.h"
#include "framework/facilities/facility.h"

namespace vemo::facilities {

class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  // The clipboard's text; an empty text when it holds none.
  virtual void read_text(std::function<void(Result<std::string>)> done) = 0;
  virtual Status write_text(const std::string& text) = 0;
};

class ClipboardFacility : public Facility {
 public:
  explicit ClipboardFacility(std::shared_ptr<ClipboardAccess> access)
      : access_(std::move(access)) {}

  std::string_view name() const override { return "clipboard-manager"; }
  ipc::CommandTable commands() override;

 private:
  std::shared_ptr<ClipboardAccess> access_;
};

}  // namespace vemo::facilities
