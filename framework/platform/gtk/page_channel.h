// The page end of the command channel: the script that joins the isolated
// world holding the message handler (gtk/page_channel.js, embedded by the
// build). Constant data; any thread.
#pragma once

#include <string_view>

namespace vemo::platform {

// The script world of the channel. Only the channel script runs in it.
inline constexpr const char* kChannelWorld = "vemo-bridge";
// The channel's event entry in that world, called with the batch text of
// encode_event_batch (event_batch.h).
inline constexpr const char* kChannelDeliverFunction = "window.__vemoDeliverAll";

std::string_view page_channel_script();

}  // namespace vemo::platform
