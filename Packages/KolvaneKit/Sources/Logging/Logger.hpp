#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvane {

class LogHandler;

// A source file's logger. It does not format: each call hands the finished
// message (and metadata), the level and the caller's place to the handler
// chosen when the logger was made, unless the handler would write nothing at
// that level. Messages are finished texts, logged
// unchanged ("%" included); there is no format with outside text.
// Most files do not make one by hand: see KOLVANE_FILE_LOGGER in FileLogger.hpp.
class Logger {
  public:
    enum class Level : int { debug = 0, info = 1, warning = 2, error = 3 };
    static constexpr std::array<Level, 4> allLevels = {Level::debug, Level::info, Level::warning, Level::error};
    // 0 to 3; anything else gives none.
    static std::optional<Level> levelFromRawValue(std::int64_t raw);
    static int rawValue(Level level) { return static_cast<int>(level); }
    // "Debug", "Info", "⚠️ Warning", "🔥 Error", or "D", "I", "⚠️", "🔥" when the
    // "kolvaneUseShortLogLevels" switch is on.
    static std::string_view description(Level level);
    static std::string_view longDescription(Level level);
    static std::string_view shortDescription(Level level);

    struct Category {
        std::string label;
        std::string emoji;

        bool operator==(const Category&) const = default;

        // "Commands" ➕, made once.
        static const Category& commands();
        static Category navigation();
        static Category userInteraction();
        // The package of a source path (the component before "Sources" or "Tests") 📦.
        static Category package(std::string_view file);
        // The last path component 🗒.
        static Category file(std::string_view path);
        // The component just before the first "Sources" or "Tests"; "Unknown
        // package" when there is none or the match is the first component.
        static std::string packageName(const std::vector<std::string_view>& pathComponents);
    };

    // A metadata value: public values print as they are, private ones as
    // "<redacted>". A plain text makes a private value.
    class MetadataValue {
      public:
        MetadataValue(std::string value) : value_(std::move(value)), isPrivate_(true) {}
        MetadataValue(const char* value) : MetadataValue(std::string(value)) {}
        static MetadataValue publicValue(std::string value) { return MetadataValue(std::move(value), false); }
        static MetadataValue privateValue(std::string value) { return MetadataValue(std::move(value), true); }

        bool isPrivate() const { return isPrivate_; }
        const std::string& value() const { return value_; }
        // What a log line shows.
        std::string text() const { return isPrivate_ ? "<redacted>" : value_; }

        bool operator==(const MetadataValue&) const = default;

      private:
        MetadataValue(std::string value, bool isPrivate) : value_(std::move(value)), isPrivate_(isPrivate) {}
        std::string value_;
        bool isPrivate_;
    };
    // Sorted by key in byte order.
    using Metadata = std::map<std::string, MetadataValue, std::less<>>;

    // The handler is LoggingSystem::factory()(category, file, isEnabled), asked once.
    Logger(const Category& category, std::string_view file, bool isEnabled = true);
    explicit Logger(std::shared_ptr<LogHandler> handler) : handler_(std::move(handler)) {}

    const std::shared_ptr<LogHandler>& handler() const { return handler_; }

    // Whether a line at this level would be written. Calls below it return at
    // once; a message that takes work to make is made only after asking:
    //   if (logger().isEnabled(Logger::Level::debug)) logger().debug(fmt::format(...));
    bool isEnabled(Level level) const;

    // Text family: the message, no metadata.
    void debug(std::string_view message, std::source_location where = std::source_location::current()) const;
    void info(std::string_view message, std::source_location where = std::source_location::current()) const;
    void warning(std::string_view message, std::source_location where = std::source_location::current()) const;
    void error(std::string_view message, std::source_location where = std::source_location::current()) const;

    // Metadata family.
    void debug(std::string_view message, Metadata metadata,
               std::source_location where = std::source_location::current()) const;
    void info(std::string_view message, Metadata metadata,
              std::source_location where = std::source_location::current()) const;
    void warning(std::string_view message, Metadata metadata,
                 std::source_location where = std::source_location::current()) const;
    void error(std::string_view message, Metadata metadata,
               std::source_location where = std::source_location::current()) const;

    // Error family: metadata {"error": public(the error's plain description)}.
    void debug(std::string_view message, const Error& error,
               std::source_location where = std::source_location::current()) const;
    void info(std::string_view message, const Error& error,
              std::source_location where = std::source_location::current()) const;
    void warning(std::string_view message, const Error& error,
                 std::source_location where = std::source_location::current()) const;
    void error(std::string_view message, const Error& error,
               std::source_location where = std::source_location::current()) const;

    // The error's description as the message, its debug description as public "error" metadata.
    void error(const KolvaneError& error, std::source_location where = std::source_location::current()) const;

    // Exactly one handler call with these arguments.
    void log(Level level, std::string_view message, std::optional<Metadata> metadata, std::string_view file,
             std::string_view function, std::uint32_t line) const;

    // Runs the block and returns its result (an exception passes through);
    // nothing is timed or logged.
    template <typename Block>
    decltype(auto) measure(std::string_view, double, Block&& block,
                           std::source_location = std::source_location::current()) const {
        return std::forward<Block>(block)();
    }
    // A block to call when the measured work ends; calling it does nothing.
    std::function<void()> measureAsync(std::string_view, double, bool,
                                       std::source_location = std::source_location::current()) const {
        return [] {};
    }

  private:
    void log(Level level, std::string_view message, std::optional<Metadata> metadata,
             const std::source_location& where) const;

    std::shared_ptr<LogHandler> handler_;
};

} // namespace kolvane
