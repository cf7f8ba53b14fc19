#include "framework/facilities/clipboard_facility.h"

#include "framework/facilities/facility_args.h"

namespace vemo::facilities {

bool ClipboardFacility::handle(const std::string& command, ipc::CommandCall& call) {
  if (!access_ || (command != "read_text" && command != "write_text")) return false;
  if (command == "write_text") {
    auto text = string_arg(call.args.get(), "text", command);
    if (!text) return call.reply.reject(text.error()), true;
    auto st = access_->write_text(*text);
    if (st) call.reply.resolve(nullptr);
    else call.reply.reject(st.error());
    return true;
  }
  auto reply = share_reply(call);
  access_->read_text([reply](Result<std::string> text) {
    if (text) reply->resolve(std::move(*text));
    else reply->reject(text.error());
  });
  return true;
}

}  // namespace vemo::facilities
