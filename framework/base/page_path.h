// The sizes that decide how a text crosses between the host and its pages:
// which texts are read or written off the main loop, which go in one piece and
// which in parts. Each layer on the page's path (the bridge, the event queue,
// the platform's channel) takes its figure from here, so the routes agree:
// a full event batch fits one part, a message's own reply stays short. The
// page channel script (platform/gtk/page_channel.js) repeats kPartChars.
// Constants only; any thread.
#pragma once

#include <cstddef>

namespace vemo::page_path {

// A page message or a JSON answer longer than this is read, or written out, by
// the bridge's reader instead of on the main loop (a million members take
// about a second), and an event payload that long is written into its record
// by the thread that raises it.
inline constexpr std::size_t kReadOnMainUpTo = 64 * 1024;

// An answer given while its message's signal runs goes back as the message's
// own reply when it is at most this long; longer ones go later, in parts.
inline constexpr std::size_t kReplyInMessageUpTo = 64 * 1024;

// A text towards a page (a later answer, an event batch) goes in calls of at
// most this many bytes, the next once the page ran the one before.
inline constexpr std::size_t kPartBytes = 256 * 1024;

// The answer text the host keeps for one view's page until the page takes
// it: room for two answers of the largest size a command returns. An answer
// past it is refused with a short error instead of held.
inline constexpr std::size_t kAnswerBytesPerView = std::size_t{64} << 20;

// A message from the page longer than this many UTF-16 code units comes in
// parts of at most this many.
inline constexpr std::size_t kPartChars = 256 * 1024;

// What a batch's record of one event adds to its name and payload at most:
// two lengths of up to 20 digits and their two marks.
inline constexpr std::size_t kRecordHeaderBytes = 2 * 20 + 2;

// The event queue closes a batch before its records (names, payloads and
// headers, counted as kRecordHeaderBytes each) pass this, so that a full
// batch is one call of at most kPartBytes.
inline constexpr std::size_t kBatchBytes = kPartBytes;

}  // namespace vemo::page_path
