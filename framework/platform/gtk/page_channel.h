// The page end of the command channel: the script that joins the isolated
// world holding the message handler (gtk/page_channel.js, embedded by the
// build). Constant data; any thread.
#pragma once

#include <string_view>

namespace vemo::platform {

// The script world of the channel. Only the channel script runs in it.
inline constexpr const char* kChannelWorld = "vemo-bridge";
// The channel's event entry in that world, called with the event's name and
// its payload's JSON text.
inline constexpr const char* kChannelDeliverFunction = "window.__vemoDeliver";
// The channel's entry for several events at once, called with the text of
// ipc::encode_event_batch.
inline constexpr const char* kChannelDeliverAllFunction = "window.__vemoDeliverAll";

std::string_view page_channel_script();

}  // namespace vemo::platform
