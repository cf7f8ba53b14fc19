// Collects what one logging target writes while it lives, one "<level> <text>"
// per line, for tests of the modules that log through `logger_for`.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/facilities/log.h"

namespace vemo::facilities::testing {

struct TargetLogCapture {
  explicit TargetLogCapture(std::string_view target)
      : logger(logger_for(target)), sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(text)) {
    sink->set_pattern("%l %v");
    logger->sinks().push_back(sink);
  }
  ~TargetLogCapture() {
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
  TargetLogCapture(const TargetLogCapture&) = delete;
  TargetLogCapture& operator=(const TargetLogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::ostringstream text;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
};

}  // namespace vemo::facilities::testing
