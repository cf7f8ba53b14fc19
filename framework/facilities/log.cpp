#include "framework/facilities/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "framework/base/posix/environment.h"
#include "framework/base/posix/make_directories.h"

namespace vemo::facilities {

namespace {

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

// One log file that never grows past its limit: a record that would take it
// past the limit first deletes the file and starts a new one. A record longer
// than the limit on its own is cut to fit. Thread-safe through base_sink.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(std::filesystem::path path, std::size_t limit)
      : path_(std::move(path)), limit_(limit) {
    open(false);
  }
  ~CappedFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string_view text(formatted.data(), formatted.size());
    if (text.size() > limit_) {
      text = text.substr(0, limit_);
    }
    if (fd_ < 0 || size_ + text.size() > limit_) open(true);
    if (fd_ < 0) return;  // the folder is gone or unwritable; standard output still logs
    write_all(text);
  }
  void flush_() override {}  // every record is written straight to the file

 private:
  void open(bool start_anew) {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (start_anew) ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    size_ = 0;
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > limit_) open(true);  // left too large by something else
  }

  void write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      size_ += static_cast<std::size_t>(n);
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path path_;
  std::size_t limit_;
  int fd_ = -1;           // guarded by the sink's mutex
  std::size_t size_ = 0;  // guarded by the sink's mutex
};

// Every logger writes to this one fan-out sink; init_logging swaps what it
// fans out to, so loggers made before and after share the same targets.
struct LogRegistry {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout;
};

LogRegistry& registry() {
  static LogRegistry* r = [] {
    auto* reg = new LogRegistry;  // lives for the whole process, also for late loggers
    reg->fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_pattern(kPattern);
    reg->fanout->add_sink(out);
    return reg;
  }();
  return *r;
}

}  // namespace

std::filesystem::path default_log_folder(std::string_view app_folder) {
  std::filesystem::path state = posix::env_or_empty("XDG_STATE_HOME");
  if (state.empty() || !state.is_absolute()) {
    const std::string home = posix::env_or_empty("HOME");
    state = std::filesystem::path(home.empty() ? "/tmp" : home) / ".local" / "state";
  }
  return state / app_folder / "logs";
}

LogOptions app_log_options(const context::AppConfig& config) {
  LogOptions options;
  options.folder = default_log_folder(config.identifier);
  options.file_name = config.product_name.value_or(config.identifier) + ".log";
  return options;
}

Status init_logging(const LogOptions& options) {
  LogRegistry& reg = registry();
  std::vector<spdlog::sink_ptr> sinks;
  if (options.to_stdout) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_pattern(kPattern);
    sinks.push_back(out);
  }
  Status status = ok_status();
  // An unusable folder shows as the file failing to open below.
  (void)posix::make_directories(options.folder.string());
  auto file =
      std::make_shared<CappedFileSink>(options.folder / options.file_name, options.file_limit);
  file->set_pattern(kPattern);
  if (!file->is_open()) {
    status = make_error("cannot open the log file in " + options.folder.string());
  }
  sinks.push_back(file);  // retries on the next record if it could not open now
  {
    std::lock_guard lock(reg.mu);
    reg.fanout->set_sinks(std::move(sinks));
  }

  auto main_logger = logger_for("app_lib");
  spdlog::set_default_logger(main_logger);
  return status;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  LogRegistry& reg = registry();
  const std::string name(target);
  std::lock_guard lock(reg.mu);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, reg.fanout);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace vemo::facilities
