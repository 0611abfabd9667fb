#pragma once
// The host logger: message templates with named placeholders ("{Pipe}") filled from fmt::arg values.
// One process-wide sink (spdlog); core components log through a LogCallback given by the service layer.
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace orv::base {

enum class LogLevel { Debug, Information, Warning, Error };

// Callback through which core components log; the service layer forwards it to a Logger.
using LogCallback = std::function<void(LogLevel, const std::string& text, const std::exception* error)>;

class Logger {
 public:
  explicit Logger(std::string category) : category_(std::move(category)) {}

  // Formats the template with named arguments and writes one line (plus the error's text when given).
  template <class... Args>
  void Log(LogLevel level, std::string_view message_template, const Args&... args) const {
    Write(level, Render(message_template, fmt::make_format_args(args...)), nullptr);
  }
  template <class... Args>
  void LogError(LogLevel level, const std::exception& error, std::string_view message_template,
                const Args&... args) const {
    Write(level, Render(message_template, fmt::make_format_args(args...)), &error);
  }
  template <class... Args>
  void Info(std::string_view t, const Args&... args) const { Log(LogLevel::Information, t, args...); }
  template <class... Args>
  void Warn(std::string_view t, const Args&... args) const { Log(LogLevel::Warning, t, args...); }
  template <class... Args>
  void Error(std::string_view t, const Args&... args) const { Log(LogLevel::Error, t, args...); }
  template <class... Args>
  void Debug(std::string_view t, const Args&... args) const { Log(LogLevel::Debug, t, args...); }

  void Write(LogLevel level, const std::string& text, const std::exception* error) const;
  const std::string& Category() const { return category_; }

  // A callback for core components that logs through this logger with the template "{Message}".
  LogCallback AsCallback() const;

 private:
  static std::string Render(std::string_view message_template, fmt::format_args args);
  std::string category_;
};

// Lowest level written by every logger (default Information; ORV_LOG_LEVEL=debug lowers it).
void SetMinimumLogLevel(LogLevel level);

// Calls a component's log callback of (its own level, text, error or null) and swallows what the callback throws:
// a failing log must not end the work it reports on.
template <class Callback, class Level>
void LogQuietly(const Callback& log, Level level, const std::string& text, const std::exception* error = nullptr) {
  try {
    log(level, text, error);
  } catch (...) {
  }
}

// The same, inside a catch block: the exception being handled goes along when it is a std::exception.
template <class Callback, class Level>
void LogInFlight(const Callback& log, Level level, const std::string& text) {
  try {
    throw;
  } catch (const std::exception& e) {
    LogQuietly(log, level, text, &e);
  } catch (...) {
    LogQuietly(log, level, text);
  }
}

}  // namespace orv::base
