#include "framework/facilities/clipboard_facility.h"

#include <nlohmann/json.hpp>

namespace vemo::facilities {

ipc::CommandTable ClipboardFacility::commands() {
  if (!access_) return {};
  return {
      {.name = "read_text",
       .args = {},
       .body =
           [this](ipc::CommandCall& call, ipc::Args&) {
             auto reply = ipc::share_reply(call);
             access_->read_text([reply](Result<std::string> text) {
               if (text)
                 reply->resolve(std::move(*text));
               else
                 reply->reject(text.error());
             });
           }},
      {.name = "write_text",
       .args = {{"text", ipc::ArgKind::kText}},
       .body =
           [this](ipc::CommandCall& call, ipc::Args& args) {
             auto st = access_->write_text(args.text("text"));
             if (st)
               call.reply.resolve(nullptr);
             else
               call.reply.reject(st.error());
           }},
  };
}

}  // namespace vemo::facilities
