/*
 * Gives each tapped source file name one recorder and, through a logging factory set before the
 * tests run, adds it to the loggers of that file. The factory looks for the recorder when a logger
 * is made, so tapping a file later has no effect on its existing logger.
 */
#include "FileLogTap.hpp"

#include "KolvaneKit/Logging/LoggingSystem.hpp"
#include "KolvaneKit/Logging/MultiplexLogHandler.hpp"

#include <map>
#include <mutex>
#include <string>

namespace kolvane::test {
namespace {

struct Taps {
    std::mutex mutex;
    // Guarded by `mutex`: by file name.
    std::map<std::string, std::shared_ptr<RecordingLogHandler>, std::less<>> recorders;
};

// Built on first use, because recorders are asked for while namespace-scope objects of other
// source files are being initialized, in no fixed order.
Taps& taps() {
    static Taps instance;
    return instance;
}

// Matches on the last path part: "/a/AppURLs.cpp" is looked up as "AppURLs.cpp". Returns null for
// an untapped file.
std::shared_ptr<RecordingLogHandler> tappedRecorder(std::string_view file) {
    const auto slash = file.find_last_of('/');
    const auto name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    std::lock_guard lock(taps().mutex);
    auto found = taps().recorders.find(name);
    return found == taps().recorders.end() ? nullptr : found->second;
}

class FileLogTapEnvironment final : public testing::Environment {
  public:
    void SetUp() override {
        LoggingSystem::setFactory([](const Logger::Category& category, std::string_view file, bool enabled) {
            auto handler = LoggingSystem::defaultFactory()(category, file, enabled);
            auto recorder = tappedRecorder(file);
            if (!recorder) return handler;
            return std::static_pointer_cast<LogHandler>(
                std::make_shared<MultiplexLogHandler>(std::vector<std::shared_ptr<LogHandler>>{handler, recorder}));
        });
    }
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] const testing::Environment* const kInstalled =
    testing::AddGlobalTestEnvironment(new FileLogTapEnvironment);

} // namespace

std::shared_ptr<RecordingLogHandler> FileLogTap::recorder(std::string_view fileName) {
    std::lock_guard lock(taps().mutex);
    auto& recorder = taps().recorders[std::string(fileName)];
    if (!recorder) recorder = std::make_shared<RecordingLogHandler>();
    return recorder;
}

} // namespace kolvane::test
