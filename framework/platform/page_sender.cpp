/*
 * Queues answers and event batches per view and hands them to the engine in UTF-8-aligned parts,
 * with at most calls_in_flight calls per view running at once. send_answer and send_batch append
 * to a view's queue and call pump, which issues parts until the queue empties or the in-flight
 * limit is reached. Each completion reaches call_done, which lowers the counts, pumps again and
 * erases a view once it is idle. Answer numbers are tied to a document number that drop_view
 * replaces, and tick applies the batch and answer time limits while wake keeps ticks coming.
 */
#include "framework/platform/page_sender.h"

#include <algorithm>
#include <string>
#include <utility>

#include "framework/base/utf8_text.h"

namespace vemo::platform {

// One batch on its way to the pages: `done` runs once every page ran its
// text or had it dropped, or at its time limit, whichever comes first.
struct PageSender::Batch {
  // remaining counts the views whose part has yet to run, plus one hold taken by send_batch. done
  // becomes empty once it has run, which is what finished() reads.
  int remaining = 0;
  Done done;
  Clock::time_point deadline{};

  void finish_one() {
    if (--remaining <= 0) finish();
  }
  // done is cleared before it is called, so it runs once even when the deadline and the last
  // completion both call finish.
  void finish() {
    if (auto d = std::move(done)) {
      done = nullptr;
      d();
    }
  }
  bool finished() const { return done == nullptr; }
};

namespace {

// The shift rounds down: 1.5 MiB reads "1 MiB".
std::string mib_text(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Wraps the reason as [false,"reason"].
std::string error_answer(const std::string& why) { return "[false,\"" + why + "\"]"; }

}  // namespace

PageSender::PageSender(Engine engine, Limits limits)
    : engine_(std::move(engine)), limits_(limits) {}

PageSender::Clock::time_point PageSender::now() const {
  // A clock given by the engine takes precedence over the steady clock.
  return engine_.now ? engine_.now() : Clock::now();
}

void PageSender::wake() {
  // wake fires once per stretch of ticking; tick() clears ticking_ when nothing waits on time, so
  // the next need wakes again.
  if (ticking_) return;
  ticking_ = true;
  if (engine_.wake) engine_.wake();
}

PageSender::View& PageSender::view_of(const std::string& label) {
  auto [it, made] = views_.try_emplace(label);
  // A view made anew gets a new generation, so call_done ignores completions of calls sent to an
  // earlier view under the same label.
  if (made) it->second.generation = ++last_generation_;
  return it->second;
}

bool PageSender::answers_on_way(const std::string& view) const {
  auto it = views_.find(view);
  return it != views_.end() && it->second.answers_open > 0;
}

std::size_t PageSender::answer_bytes_waiting(const std::string& view) const {
  auto it = views_.find(view);
  return it == views_.end() ? 0 : it->second.answer_bytes;
}

std::uint64_t PageSender::number_answer(const std::string& view) {
  // A label's first answer number also gives it a document number. Each number records that
  // document, so send_answer can tell whether the view has since moved to another one.
  auto [document, made] = documents_.try_emplace(view);
  if (made) document->second = ++last_document_;
  numbered_[++last_number_] = document->second;
  return last_number_;
}

void PageSender::send_answer(const std::string& label, std::uint64_t number, std::string text) {
  // The call came from a document the view no longer shows: its page, with
  // the call, is gone, and the next document must not take the answer.
  if (auto it = numbered_.find(number); it != numbered_.end()) {
    const std::uint64_t document = it->second;
    numbered_.erase(it);
    auto now_shown = documents_.find(label);
    if (now_shown == documents_.end() || now_shown->second != document) return;
  }
  if (!engine_.live(label)) {
    drop_view(label);  // its page, with the call, is gone
    return;
  }
  View& view = view_of(label);
  // An idle view restarts its progress clock, so the answer time limit counts from this answer
  // rather than from older activity.
  if (view.queue.empty() && view.in_flight == 0) view.last_progress = now();
  Outgoing answer;
  answer.kind = Kind::kAnswer;
  answer.id = number;
  // An answer that would push the waiting bytes past the per-view limit is replaced by a short
  // error marked failed. Say the limit is 8 MiB and 7 MiB wait: a 2 MiB answer becomes the error.
  // The error counts no bytes, and tick never times it out.
  if (view.answer_bytes + text.size() > limits_.answer_bytes_per_view) {
    answer.own = error_answer("more than " + mib_text(limits_.answer_bytes_per_view) +
                              " of answers wait for the page; try again once it took them");
    answer.failed = true;
  } else {
    view.answer_bytes += text.size();
    answer.own = std::move(text);
  }
  view.queue.push_back(std::move(answer));
  // answers_open counts the answer until the call with its last part completes.
  ++view.answers_open;
  pump(label);
  // An answer whose calls all completed inside pump needs no tick.
  if (answers_on_way(label)) wake();
}

void PageSender::send_batch(std::vector<BatchText> texts, Done done) {
  auto batch = std::make_shared<Batch>();
  batch->done = std::move(done);
  batch->deadline = now() + limits_.batch_time_limit;
  std::vector<std::string> labels;
  for (auto& [label, text, record] : texts) {
    // Views not live, and empty texts or empty shared records, are skipped and add nothing to
    // remaining.
    if ((record ? record->empty() : text.empty()) || !engine_.live(label)) continue;
    View& view = view_of(label);
    if (view.queue.empty() && view.in_flight == 0) view.last_progress = now();
    Outgoing events;
    events.kind = Kind::kEvents;
    // Each view's text gets its own id, so one batch sends different ids to different views.
    events.id = ++last_batch_;
    events.own = std::move(text);
    events.shared = std::move(record);
    events.batch = batch;
    view.queue.push_back(std::move(events));
    ++batch->remaining;
    labels.push_back(label);
  }
  // Counted whole before any goes: a page quick to run its part must not
  // finish the batch while others are still to be queued.
  ++batch->remaining;
  // With two views remaining is 3. If both pages run their calls inside pump it falls to 1, and
  // finish_one below brings it to 0 and runs done.
  for (const auto& label : labels) pump(label);
  batch->finish_one();
  // A batch already finished needs no deadline; otherwise batches_ holds it weakly until tick sees
  // its time limit.
  if (batch->finished()) return;
  batches_.push_back(batch);
  wake();
}

void PageSender::pump(const std::string& label) {
  // A completion that runs during the engine's call comes back here: the
  // outer turn goes on with the queue.
  if (pumping_) return;
  pumping_ = true;
  while (true) {
    auto it = views_.find(label);
    if (it == views_.end()) break;
    View& view = it->second;
    // Stops at an empty queue or once calls_in_flight calls are running (2 by default).
    if (view.queue.empty() || view.in_flight >= limits_.calls_in_flight) break;
    if (!engine_.live(label)) {
      // pumping_ is cleared before drop_view because drop_view finishes batches, and their done
      // may send again.
      pumping_ = false;
      drop_view(label);
      return;
    }
    Outgoing& out = view.queue.front();
    const std::string& text = out.text();
    const std::size_t rest = text.size() - out.at;
    std::size_t end = text.size();
    // utf8_cut picks the cut at or before at + part_bytes. If that gives no progress past at, the
    // part is cut at part_bytes regardless, and every call before the last carries more = true.
    if (rest > limits_.part_bytes) {
      end = utf8_cut(text, out.at + limits_.part_bytes);
      if (end <= out.at) end = out.at + limits_.part_bytes;  // not UTF-8 there: cut anyway
    }
    Call call;
    call.view = label;
    call.kind = out.kind;
    call.id = out.id;
    call.index = out.index;
    call.more = end < text.size();
    // A text sent whole in one call and held alone is moved; parts and shared records are copied
    // with substr.
    if (out.at == 0 && !call.more && !out.shared) {
      call.text = std::move(out.own);
    } else {
      call.text = text.substr(out.at, end - out.at);
    }
    // answer_bytes counts only text not yet handed to the engine, so it shrinks with each part;
    // failed answers never counted.
    if (out.kind == Kind::kAnswer && !out.failed) view.answer_bytes -= end - out.at;
    out.at = end;
    ++out.index;
    std::shared_ptr<Batch> batch;
    // Only the call with an answer's last part closes it in answers_open, and only the last part
    // of a batch text carries the batch, so the batch counts this view once its final part has
    // run.
    const bool answer_done = !call.more && out.kind == Kind::kAnswer;
    if (!call.more) {
      batch = std::move(out.batch);
      view.queue.pop_front();
    }
    ++view.in_flight;
    const std::uint64_t generation = view.generation;
    engine_.call(std::move(call),
                 [self = std::weak_ptr<PageSender*>(self_), label, generation, answer_done, batch] {
                   if (auto sender = self.lock())
                     (*sender)->call_done(label, generation, answer_done);
                   if (batch) batch->finish_one();
                 });
  }
  pumping_ = false;
}

void PageSender::call_done(const std::string& label, std::uint64_t generation, bool answer_done) {
  auto it = views_.find(label);
  // A call to a document that has gone since: its view starts anew.
  if (it == views_.end() || it->second.generation != generation) return;
  View& view = it->second;
  if (view.in_flight > 0) --view.in_flight;
  if (answer_done && view.answers_open > 0) --view.answers_open;
  view.last_progress = now();
  if (pumping_) return;  // the pump that made the call goes on
  pump(label);
  it = views_.find(label);
  // An idle view is erased, so a later send starts a new view with a new generation.
  if (it != views_.end() && it->second.queue.empty() && it->second.in_flight == 0) {
    views_.erase(it);
  }
}

void PageSender::drop_view(const std::string& label) {
  // The label gets a new document number even when nothing is queued, so numbers given out before
  // no longer match in send_answer.
  documents_[label] = ++last_document_;
  auto it = views_.find(label);
  if (it == views_.end()) return;
  View gone = std::move(it->second);
  views_.erase(it);
  // Each queued text still owed to a batch counts as done. Calls already in flight complete under
  // the old generation, which call_done ignores, though their batch is still finished.
  for (Outgoing& out : gone.queue) {
    if (out.batch) out.batch->finish_one();
  }
}

void PageSender::fail_answer(View& view, Outgoing& answer, const std::string& why) {
  // Releases the answer's unsent bytes and restarts it as an error text at part index 0 under the
  // same id, so a page that took some parts starts the answer over.
  if (!answer.failed) view.answer_bytes -= answer.text().size() - answer.at;
  answer.failed = true;
  answer.shared.reset();
  answer.own = error_answer(why);
  answer.at = 0;
  answer.index = 0;  // the page starts the answer over
}

bool PageSender::tick(Clock::time_point at) {
  for (auto it = batches_.begin(); it != batches_.end();) {
    auto batch = it->lock();
    if (!batch || batch->finished()) {
      it = batches_.erase(it);
      continue;
    }
    // A batch past its deadline runs done while its parts stay queued; finished or released
    // batches leave batches_.
    if (at >= batch->deadline) batch->finish();  // its parts go on
    it = batch->finished() ? batches_.erase(it) : std::next(it);
  }
  bool answers_wait = false;
  for (auto& [label, view] : views_) {
    if (view.answers_open == 0) continue;
    // After answer_time_limit without progress, each queued answer not yet failed becomes an
    // error. An answer whose last part is already in flight has left the queue and is not touched.
    if (at - view.last_progress >= limits_.answer_time_limit) {
      for (Outgoing& out : view.queue) {
        if (out.kind == Kind::kAnswer && !out.failed) {
          fail_answer(view, out,
                      "the page took no part of the answer for " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                             limits_.answer_time_limit)
                                             .count()) +
                          " s");
        }
      }
    }
    answers_wait =
        answers_wait || std::any_of(view.queue.begin(), view.queue.end(), [](const Outgoing& out) {
          return out.kind == Kind::kAnswer && !out.failed;
        });
  }
  // Ticking continues while batches wait or any answer not yet failed is queued; failed answers
  // still go out but need no timing.
  ticking_ = !batches_.empty() || answers_wait;
  return ticking_;
}

}  // namespace vemo::platform
