/*
 * Filters log lines by a process-wide minimum level and writes the rest to stdout through one
 * shared spdlog logger. The Logger templates render their text first and Write then applies the
 * level, so a dropped line still costs its formatting.
 */
#include "base/log.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/error_text.h"

namespace orv::base {
namespace {

// -1 means not decided yet: the first MinimumLevel call then reads the environment and keeps the
// answer here, so later changes to the variable have no effect.
std::atomic<int> g_min_level{-1};

LogLevel MinimumLevel() {
  int v = g_min_level.load(std::memory_order_relaxed);
  if (v >= 0) return static_cast<LogLevel>(v);
  const char* env = std::getenv("ORV_LOG_LEVEL");
  LogLevel level = (env && std::string_view(env) == "debug") ? LogLevel::Debug : LogLevel::Information;
  g_min_level.store(static_cast<int>(level));
  return level;
}

spdlog::logger& Sink() {
  // Built on first use; the language makes this initialization run once even when threads race to
  // it.
  static std::shared_ptr<spdlog::logger> logger = [] {
    // stdout, unbuffered per line, so that a supervising process sees lines as they happen.
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto l = std::make_shared<spdlog::logger>("orvanel", sink);
    l->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    // Lets every level through, because Write has already filtered.
    l->set_level(spdlog::level::trace);
    l->flush_on(spdlog::level::trace);
    return l;
  }();
  return *logger;
}

spdlog::level::level_enum ToSpd(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Information: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

void SetMinimumLogLevel(LogLevel level) { g_min_level.store(static_cast<int>(level)); }

std::string Logger::Render(std::string_view message_template, fmt::format_args args) {
  try {
    return fmt::vformat(message_template, args);
  } catch (const std::exception&) {
    // A template that does not match its arguments still logs its text rather than nothing.
    return std::string(message_template);
  }
}

void Logger::Write(LogLevel level, const std::string& text, const std::exception* error) const {
  if (static_cast<int>(level) < static_cast<int>(MinimumLevel())) return;
  if (error) {
    Sink().log(ToSpd(level), "{}: {}\n{}", category_, text, DescribeException(*error));
  } else {
    Sink().log(ToSpd(level), "{}: {}", category_, text);
  }
}

LogCallback Logger::AsCallback() const {
  // The callback holds its own copy, so it may outlive this Logger.
  Logger copy = *this;
  return [copy](LogLevel level, const std::string& text, const std::exception* error) {
    copy.Write(level, text, error);
  };
}

}  // namespace orv::base
