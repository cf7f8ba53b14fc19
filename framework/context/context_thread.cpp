/*
 * Runs the context builder on a thread created just for it, with a requested stack size, and waits
 * for that thread to finish. run_context_thread reports a thread that cannot be set up and a
 * builder that throws in the same way: a ContextThreadOutcome carrying a one-line message.
 * build_on_context_thread turns any such failure into a line on standard error and exit status
 * 101.
 */
#include "framework/context/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace vemo::context {
namespace {

// Lives on the caller's stack for the whole run. The builder thread reads content and builder and
// writes outcome, and the caller reads outcome only after pthread_join has returned.
struct ThreadState {
  PackagedContent content;
  const ContextBuilder* builder = nullptr;
  ContextThreadOutcome outcome;
};

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Every exception is caught here, because one that left a thread's start function would terminate
// the process. The message is folded to one line so the failure output stays a single line.
void* context_thread_main(void* arg) {
  auto* state = static_cast<ThreadState*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    state->outcome.context.emplace((*state->builder)(std::move(state->content)));
  } catch (const std::exception& e) {
    state->outcome.failure = one_line(
        "the generated application context panicked during its creation: " + std::string(e.what()));
  } catch (...) {
    state->outcome.failure =
        "the generated application context panicked during its creation: unknown failure";
  }
  return nullptr;
}

}  // namespace

ContextThreadOutcome run_context_thread(PackagedContent content, const ContextBuilder& builder,
                                        std::size_t stack_bytes) {
  ThreadState state{std::move(content), &builder, {}};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    // rc keeps the first nonzero error. The attribute object is destroyed once create has been
    // tried, whether or not it succeeded, and join runs only for a thread that was actually
    // created.
    if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &state);
    pthread_attr_destroy(&attr);
    if (rc == 0) rc = pthread_join(thread, nullptr);
  }
  if (rc != 0) {
    ContextThreadOutcome failed;
    failed.failure = std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
    return failed;
  }
  return std::move(state.outcome);
}

AppContext build_on_context_thread(PackagedContent content, const ContextBuilder& builder) {
  ContextThreadOutcome outcome = run_context_thread(std::move(content), builder);
  if (!outcome.context) {
    std::fprintf(stderr, "%s\n", outcome.failure.c_str());
    std::fflush(stderr);
    // Nothing of the host exists yet; leave without running other threads' or
    // static objects' teardown.
    std::_Exit(101);
  }
  return std::move(*outcome.context);
}

}  // namespace vemo::context
