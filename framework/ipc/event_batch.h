// The text that hands a batch of events to a page in one call. For each event,
// in order: "<name length>:<payload length>:<name><payload>", both lengths in
// UTF-16 code units (what the page's script counts), so the page cuts the text
// apart without parsing it. The payload is the event's JSON text as it is.
// Events with an empty name, or a name or payload that is not well-formed
// UTF-8, are left out; an empty text means nothing is left to deliver.
// Pure function, safe from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vemo::ipc {

std::string encode_event_batch(const std::vector<std::pair<std::string, std::string>>& events);

}  // namespace vemo::ipc
