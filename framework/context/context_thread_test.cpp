/*
 * Tests the context thread with a small builder, tiny_context, which builds an AppContext from a
 * default config and an authority made from empty tables. One test records, from inside the
 * builder, the stack size, the thread identity and the thread name. A table-driven test feeds two
 * throwing builders and an oversized stack and checks that each failure is one line with the
 * expected prefix. A death test checks the exit status 101 and the stderr line, and the last test
 * checks that a built context comes back with its content and authority.
 */
#include "framework/context/context_thread.h"

#include <pthread.h>

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vemo::context {
namespace {

AppContext tiny_context(PackagedContent content) {
  auto authority = CommandAuthority::create(AuthorityTables{});
  if (!authority) throw std::runtime_error(authority.error());
  return AppContext(AppConfig{}, std::make_unique<PackagedContent>(std::move(content)),
                    std::move(*authority));
}

// Returns 0 when the attributes cannot be read, so the stack check fails instead of passing.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// Exactly one line: text, then a single line feed at the very end.
MATCHER(IsOneLine, "is exactly one non-empty line") {
  // Example: "abc\n" passes; "abc" lacks the final line feed, "a\nb\n" has an earlier one, and
  // "\n" alone is too short.
  return arg.size() > 1 && arg.back() == '\n' && arg.find('\n') == arg.size() - 1;
}

TEST(ContextThreadTest, BuildsOnAThreadOfItsOwnWithAnEightMebibyteStack) {
  const pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  char name[32] = {};
  ContextThreadOutcome outcome =
      run_context_thread(PackagedContent{}, [&](PackagedContent content) {
        stack = current_stack_size();
        // Compares against the id captured before the call, which shows the builder did not run on
        // the test's own thread.
        other_thread = !pthread_equal(pthread_self(), caller);
        pthread_getname_np(pthread_self(), name, sizeof name);
        return tiny_context(std::move(content));
      });
  ASSERT_TRUE(outcome.context.has_value()) << outcome.failure;
  EXPECT_TRUE(outcome.failure.empty());
  EXPECT_TRUE(other_thread);
  // 8388608 is 8 × 1024 × 1024, the value of kContextThreadStackBytes.
  EXPECT_GE(stack, std::size_t{8388608});
  EXPECT_STREQ(name, kContextThreadName);
  EXPECT_NE(outcome.context->content, nullptr);
}

TEST(ContextThreadTest, ReportsFailuresAsOneLine) {
  struct Case {
    const char* name;
    std::size_t stack_bytes;
    ContextBuilder builder;
    const char* expected_prefix;
  };
  // The last case asks for 1 << 60 bytes of stack, which the test expects pthread to refuse, so
  // the rc != 0 path is reached with the builder never running.
  const Case cases[] = {
      {"builder throws", kContextThreadStackBytes,
       [](PackagedContent) -> AppContext {
         // The embedded line feed exercises one_line: it must come back as a space. The expected
         // prefix therefore stops just before it, and the loop checks that no '\n' is left
         // anywhere.
         throw std::runtime_error("package version: bad\nsecond line");
       },
       "the generated application context panicked during its creation: package version: bad"},
      {"builder throws something else", kContextThreadStackBytes,
       [](PackagedContent) -> AppContext { throw 42; },
       "the generated application context panicked during its creation"},
      {"thread cannot start", std::size_t{1} << 60, &tiny_context,
       "unable to create thread with 8MiB stack: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContextThreadOutcome outcome = run_context_thread(PackagedContent{}, c.builder, c.stack_bytes);
    EXPECT_FALSE(outcome.context.has_value());
    EXPECT_THAT(outcome.failure, ::testing::StartsWith(c.expected_prefix));
    EXPECT_EQ(outcome.failure.find('\n'), std::string::npos);
  }
}

TEST(ContextThreadDeathTest, FailedConstructionExitsWith101AfterOneLine) {
  // The threadsafe style re-runs the test binary for the child instead of forking only the calling
  // thread, which matters because the code under test starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If build_on_context_thread ever returned, the std::exit(0) after it would give status 0 and
  // fail the expectation.
  EXPECT_EXIT(
      {
        build_on_context_thread(PackagedContent{}, [](PackagedContent) -> AppContext {
          throw std::runtime_error("development URL: not an absolute URL");
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(101),
      ::testing::AllOf(IsOneLine(), ::testing::HasSubstr("panicked during its creation")));
}

TEST(ContextThreadTest, FinishedContextIsHandedBackWhole) {
  AppContext context = build_on_context_thread(PackagedContent{}, &tiny_context);
  EXPECT_NE(context.content, nullptr);
  EXPECT_TRUE(context.authority.own_commands_need_grant());
}

}  // namespace
}  // namespace vemo::context
