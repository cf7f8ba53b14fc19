// The outgoing half of the page channel, for every backend: answers that go
// after their message's own reply, and event batches, each handed to a view's
// page in calls of at most `part_bytes` (never inside a UTF-8 sequence). The
// engine only runs one call in a page and reports when the page ran it.
//
// Each view has one queue, answers and batches in the order they were given,
// with at most `calls_in_flight` calls of it running at once, so a page takes a
// long text a part at a time and a fast producer waits instead of piling work
// up in the page. Every call carries its text's identity (the answer's number,
// the batch's id) and its part index, so the page joins only the parts of the
// text it is gathering. When a view's document changes or the view goes
// (drop_view), everything on its way there is dropped: nothing of one page
// reaches the next.
//
// Bounds: the answer text waiting for a view is at most
// `answer_bytes_per_view` (an answer past it is replaced by a short error);
// answers to a view whose calls have made no progress for
// `answer_time_limit` are dropped, their calls answered with an error; a
// batch's `done` runs once every page ran it, or after `batch_time_limit`
// (its parts go on).
//
// Not thread-safe: the main thread only, where the engine's calls and their
// completions run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/page_path.h"

namespace vemo::platform {

class PageSender {
 public:
  using Clock = std::chrono::steady_clock;
  using Done = std::function<void()>;

  enum class Kind { kAnswer, kEvents };
  // One call into a view's page.
  struct Call {
    std::string view;
    Kind kind = Kind::kAnswer;
    std::uint64_t id = 0;   // the answer's number, or the batch's id
    std::size_t index = 0;  // the part's index, from 0
    bool more = false;      // parts of the same text follow
    std::string text;
  };

  struct Engine {
    // Runs `call` in its view's page; `done` once the page ran it, or the
    // call failed. May run `done` before it returns.
    std::function<void(Call call, Done done)> call;
    // Whether the view exists and shows a page that takes the channel's calls.
    std::function<bool(const std::string& view)> live;
    // Something waits on time: tick() is wanted every kTick until it
    // returns false. Optional.
    std::function<void()> wake{};
    // Optional; the steady clock when unset.
    std::function<Clock::time_point()> now{};
  };

  struct Limits {
    std::size_t part_bytes = page_path::kPartBytes;
    std::size_t calls_in_flight = 2;
    std::size_t answer_bytes_per_view = page_path::kAnswerBytesPerView;
    Clock::duration answer_time_limit = std::chrono::seconds(10);
    Clock::duration batch_time_limit = std::chrono::seconds(10);
  };

  static constexpr Clock::duration kTick = std::chrono::seconds(1);

  explicit PageSender(Engine engine) : PageSender(std::move(engine), Limits{}) {}
  PageSender(Engine engine, Limits limits);
  PageSender(const PageSender&) = delete;
  PageSender& operator=(const PageSender&) = delete;

  // The number of a new later answer to the document now in `view`; never
  // reused, so a page cannot take an earlier page's answer.
  std::uint64_t number_answer(const std::string& view);
  // Whether answers to `view` are still on their way (queued, or their last
  // part not yet run): an answer given now would overtake them unless it
  // goes behind them.
  bool answers_on_way(const std::string& view) const;
  // The answer numbered `number`, for the page of `view`: dropped when the
  // view is not live or shows another document than the one that was given
  // the number.
  void send_answer(const std::string& view, std::uint64_t number, std::string text);
  // One batch: the text for each view. `done` runs once (see Bounds).
  struct BatchText {
    std::string view;
    std::string text;                           // the view's batch text,
    std::shared_ptr<const std::string> record;  // or an event's record shared
  };
  void send_batch(std::vector<BatchText> texts, Done done);
  // The view's document changed, or the view went: what was on its way to
  // it is dropped.
  void drop_view(const std::string& view);
  // Applies the time limits at `now`; false once nothing waits on time.
  bool tick(Clock::time_point now);

  // The answer text waiting to be handed to `view`'s page.
  std::size_t answer_bytes_waiting(const std::string& view) const;

 private:
  struct Batch;
  struct Outgoing {
    Kind kind = Kind::kAnswer;
    std::uint64_t id = 0;
    std::string own;                            // the text, when held alone
    std::shared_ptr<const std::string> shared;  // or shared (an event's record)
    std::size_t at = 0;
    std::size_t index = 0;
    bool failed = false;  // an answer replaced by its error
    std::shared_ptr<Batch> batch;
    const std::string& text() const { return shared ? *shared : own; }
  };
  struct View {
    std::uint64_t generation = 0;
    std::deque<Outgoing> queue;
    std::size_t in_flight = 0;
    std::size_t answer_bytes = 0;  // answer text not yet handed to the engine
    std::size_t answers_open = 0;  // answers queued or whose last part has not run
    Clock::time_point last_progress{};
  };

  View& view_of(const std::string& label);
  void pump(const std::string& label);
  void call_done(const std::string& label, std::uint64_t generation, bool answer_done);
  void fail_answer(View& view, Outgoing& answer, const std::string& why);
  Clock::time_point now() const;
  void wake();

  Engine engine_;
  Limits limits_;
  std::map<std::string, View> views_;
  // The document each view shows (changed by drop_view), and the document
  // each number not yet answered was given to.
  std::map<std::string, std::uint64_t> documents_;
  std::map<std::uint64_t, std::uint64_t> numbered_;
  std::uint64_t last_document_ = 0;
  std::vector<std::weak_ptr<Batch>> batches_;  // waiting on their time limit
  std::uint64_t last_number_ = 0;
  std::uint64_t last_batch_ = 0;
  std::uint64_t last_generation_ = 0;
  bool pumping_ = false;
  bool ticking_ = false;
  // Held weakly by the engine's completions: a completion after the sender
  // went finds it gone.
  std::shared_ptr<PageSender*> self_ = std::make_shared<PageSender*>(this);
};

}  // namespace vemo::platform
