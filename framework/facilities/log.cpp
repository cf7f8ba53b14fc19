#include "framework/facilities/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "framework/base/posix/environment.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/utf8_text.h"
#include "framework/context/parsed_url.h"

namespace vemo::facilities {

namespace {

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

// The length of the control character that starts `text` (C0, DEL, C1, and
// the line and paragraph separators U+2028 and U+2029, which some readers
// take for line breaks), 0 when it starts with none.
std::size_t control_at(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(0) < 0x20 || byte(0) == 0x7f) return 1;
  if (text.size() >= 2 && byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return 2;
  if (text.size() >= 3 && byte(0) == 0xe2 && byte(1) == 0x80 &&
      (byte(2) == 0xa8 || byte(2) == 0xa9)) {
    return 3;
  }
  return 0;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_at(text.substr(i)) != 0) return true;
  }
  return false;
}

// The parameters of a query or a fragment with their values dropped:
// "a=1&b=2" becomes "a=&b=", a part without "=" (a value of its own) "".
std::string names_only(std::string_view part) {
  std::string out;
  bool first = true;
  while (true) {
    const std::size_t amp = part.find('&');
    const std::string_view piece = part.substr(0, amp);
    if (!first) out += '&';
    first = false;
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      out.append(piece.substr(0, eq));
      out += '=';
    }
    if (amp == std::string_view::npos) break;
    part.remove_prefix(amp + 1);
  }
  return out;
}

// One log file that never grows past its limit: a record that would take it
// past the limit first moves the file to "<name>.1" (replacing the one there)
// and starts a new one, so the records before it stay readable. A record
// longer than the limit on its own is cut to fit. Thread-safe through base_sink.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(std::filesystem::path path, std::size_t limit)
      : path_(std::move(path)), previous_(previous_log_file(path_)), limit_(limit) {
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
    // A file that cannot be moved aside is removed: the limit holds either way.
    if (start_anew && ::rename(path_.c_str(), previous_.c_str()) != 0) ::unlink(path_.c_str());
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
  std::filesystem::path previous_;
  std::size_t limit_;
  int fd_ = -1;           // guarded by the sink's mutex
  std::size_t size_ = 0;  // guarded by the sink's mutex
};

// The fan-out to the targets, which first makes each record's text one line
// that is safe to show: every control character is escaped (see
// escape_log_text), so no text a record quotes starts a record of its own or
// drives the terminal that shows standard output.
class EscapingFanout final : public spdlog::sinks::dist_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    if (!has_control(payload)) {
      dist_sink::sink_it_(msg);
      return;
    }
    const std::string escaped = escape_log_text(payload);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    dist_sink::sink_it_(copy);
  }
};

// Every logger writes to this one fan-out sink; init_logging swaps what it
// fans out to, so loggers made before and after share the same targets.
struct LogRegistry {
  std::mutex mu;
  std::shared_ptr<EscapingFanout> fanout;
};

LogRegistry& registry() {
  static LogRegistry* r = [] {
    auto* reg = new LogRegistry;  // lives for the whole process, also for late loggers
    reg->fanout = std::make_shared<EscapingFanout>();
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_pattern(kPattern);
    reg->fanout->add_sink(out);
    return reg;
  }();
  return *r;
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = control_at(text);
    if (n == 0) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    const auto b = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (n == 1 && b(0) == '\n') {
      out += "\\n";
    } else if (n == 1 && b(0) == '\r') {
      out += "\\r";
    } else if (n == 1 && b(0) == '\t') {
      out += "\\t";
    } else if (n == 1) {
      out += fmt::format("\\x{:02x}", b(0));
    } else {  // the code point of the two- or three-byte sequence
      const unsigned cp = n == 2 ? ((b(0) & 0x1fu) << 6) | (b(1) & 0x3fu)
                                 : ((b(0) & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
      out += fmt::format("\\u{:04x}", cp);
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string address_for_log(std::string_view text) {
  auto url = context::ParsedUrl::parse(text, context::UrlText::kTyped);
  if (!url) return "<invalid url>";
  std::string out = url->scheme + ":";
  if (url->has_authority) {
    out += "//" + url->host;  // never the user info: it may hold a password
    if (url->port) out += ":" + std::to_string(*url->port);
  }
  std::string_view rest = url->rest;
  const std::size_t hash = rest.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const std::size_t question = rest.find('?');
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  out.append(rest.substr(0, question));
  if (question != std::string_view::npos) out += "?" + names_only(query);
  if (hash != std::string_view::npos) out += "#" + names_only(fragment);
  if (out.size() > kLoggedAddressLimit) {
    out.resize(utf8_cut(out, kLoggedAddressLimit));
    out += "...";
  }
  return out;
}

std::filesystem::path previous_log_file(const std::filesystem::path& file) {
  std::filesystem::path previous = file;
  previous += ".1";
  return previous;
}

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
