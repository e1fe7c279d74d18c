/*
 * Supplies registry tests with extension packages and with a record of the order in which
 * notifications and completions arrive. writePackageArchive puts the text of manifestJSON into a
 * zip next to a script that carries the marker. RegistryEvents logs notifications in one list, a
 * completion made by it copies that list into an Outcome, and waitForOutcome drains the main queue
 * until the Outcome holds a result. The observer and the completions refer to the RegistryEvents
 * object and the Outcome by address, so both have to outlive pending callbacks.
 */
#pragma once
#include "FakeExtensionsStorage.hpp"
#include "KolvaneCommands/Commands/DidUpdateExtensionCommands.hpp"
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "support/TestSupport.hpp"
#include "support/ZipWriter.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kolvane::test {

// A "package.json" with one command per name, each with its own preference.
inline std::string manifestJSON(const std::string& name, const std::vector<std::string>& commands = {"index"},
                                const std::string& title = "Title") {
    std::string list;
    for (const auto& command : commands) {
        if (!list.empty()) list += ",";
        // Doubled braces print one literal brace in fmt, and {0} reuses the single argument: the
        // command "search" gets the title "search title" and the preference "searchPref".
        list += fmt::format(R"({{"name": "{0}", "title": "{0} title", "description": "d", "mode": "view",
            "preferences": [{{"name": "{0}Pref", "type": "textfield", "required": false, "title": "T",
            "description": "D"}}]}})",
                            command);
    }
    return fmt::format(R"({{"name": "{}", "title": "{}", "description": "d", "icon": "icon.png",
        "preferences": [{{"name": "token", "type": "password", "required": false, "title": "Token",
        "description": "D"}}], "commands": [{}]}})",
                       name, title, list);
}

// An archive holding one folder with the manifest and a script per command.
inline void writePackageArchive(const std::filesystem::path& archive, const std::string& name,
                                const std::string& marker = "v1") {
    ZipWriter zip;
    zip.folder("package/");
    zip.file("package/package.json", manifestJSON(name));
    zip.file("package/index.js", "// " + marker);
    zip.write(archive);
}

// What a completion received, where, and what happened before it on the main thread.
template <typename T> struct Outcome {
    std::optional<Result<T>> result;
    bool onMainThread = false;
    std::vector<std::string> events;
};

// Records notifications and completions in the order they happen.
class RegistryEvents {
  public:
    explicit RegistryEvents(std::shared_ptr<ExtensionRegistry> registry, std::string watchedKey = {})
        : observer_(NotificationCenter::defaultCenter()->addObserver(
              std::string(didUpdateExtensionCommands), nullptr,
              [this, weak = std::weak_ptr(registry), watchedKey](const Notification&) {
                  std::string event = "notification";
                  // The weak pointer keeps this observer from prolonging the registry's life. The
                  // lookup happens during the notification, so the event tells whether the command
                  // was already available when observers heard of the update.
                  if (auto registry = weak.lock(); registry && !watchedKey.empty())
                      event += registry->command(watchedKey) ? " (cached)" : " (not cached)";
                  events.push_back(event);
              })) {}

    template <typename T> Completion<T> completion(Outcome<T>& outcome) {
        // The thread asking for the completion is taken as the main one, so completion() has to be
        // called on the main thread.
        const auto main = std::this_thread::get_id();
        return [this, &outcome, main](Result<T> result) {
            outcome.onMainThread = std::this_thread::get_id() == main;
            outcome.events = events;
            // Set last, because waitForOutcome takes the presence of a result as the sign that the
            // other fields are filled.
            outcome.result = std::move(result);
        };
    }

    std::vector<std::string> events;

  private:
    std::shared_ptr<NotificationObserver> observer_;
};

template <typename T> bool waitForOutcome(const Outcome<T>& outcome) {
    return drainMainQueueUntil([&] { return outcome.result.has_value(); }, std::chrono::seconds(30));
}

} // namespace kolvane::test
