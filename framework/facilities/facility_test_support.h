// Helpers for the facility tests: calls whose replies are captured, a
// private temporary folder, and the event sink that records.
#pragma once

#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/base/posix/temp_folder.h"
#include "framework/facilities/facility.h"
#include "framework/ipc/command_call.h"
#include "framework/ipc/command_table.h"
#include "framework/ipc/testing/recording_sink.h"

namespace vemo::facilities::testing {

using ipc::Json;

struct Outcome {
  bool done = false;
  bool ok = false;
  Json value;
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// Captures one reply; wait() blocks until it arrived (or gives up).
class Capture {
 public:
  ipc::Reply reply() {
    return ipc::Reply([this](bool ok, Json value) {
      std::lock_guard lock(mutex_);
      outcome_.done = true;
      outcome_.ok = ok;
      outcome_.value = std::move(value);
      cv_.notify_all();
    });
  }
  Outcome wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return outcome_.done; });
    return outcome_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Outcome outcome_;
};

// Calls `facility` with `command` and `args` through its command table, as
// the host does, and waits for the reply.
inline Outcome call(Facility& facility, const std::string& command, Json args = Json::object(),
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  Capture capture;
  ipc::CommandCall c;
  c.name = command;
  c.args = std::move(args);
  c.window_label = "main";
  c.webview_label = "main";
  c.reply = capture.reply();
  ipc::CommandRunner runner(facility.commands(), nullptr);
  if (!runner.invoke(c)) {
    return Outcome{true, false, Json("Command " + command + " not found")};
  }
  return capture.wait(limit);
}

// Work started by spawn_detached that has not finished yet.
class SpawnedWork {
 public:
  static SpawnedWork& instance() {
    static auto* work = new SpawnedWork();  // never destroyed: threads may still report to it
    return *work;
  }
  void started() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void finished() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  // Waits until nothing is running, or `limit` has passed.
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

// Runs spawned work on a thread of its own, as the runtime would. What a test
// spawned is waited for when the test ends (below), so it never runs on while
// the process exits and tears down what it uses.
inline void spawn_detached(std::function<void()> work) {
  SpawnedWork::instance().started();
  std::thread([work = std::move(work)]() mutable {
    work();
    work = nullptr;  // what the work holds goes before the test may end
    SpawnedWork::instance().finished();
  }).detach();
}

class WaitForSpawnedWork : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    SpawnedWork::instance().wait(std::chrono::seconds(10));
  }
};
inline const bool kWaitsForSpawnedWork = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new WaitForSpawnedWork());
  return true;
}();

using posix::testing::TempFolder;

// Points HOME and the XDG folders at `root` for the life of the object.
class PrivateHome {
 public:
  explicit PrivateHome(const std::string& root) {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  }
  ~PrivateHome() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The recording event sink every layer's tests share.
using ipc::testing::RecordingSink;

}  // namespace vemo::facilities::testing
