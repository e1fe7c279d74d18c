#pragma once
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"
#include "launcher/CatalogueCommand.hpp"
#include "launcher/SQLiteExtensionsStorage.hpp"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kolvane::launcher {

// The process side of the catalogue commands: the catalogue's file, the
// terminal, standard output and standard error.
class CatalogueProgram {
  public:
    // The catalogue in its file under the application-support folder, and a registry over it.
    struct Catalogue {
        std::shared_ptr<SQLiteExtensionsStorage> storage;
        std::shared_ptr<ExtensionRegistry> registry;
    };
    static Result<Catalogue> openCatalogue();

    // Carries out the command on the main thread, writing its lines to the
    // descriptor, and returns the exit status.
    static int run(const CatalogueCommand& command, int linesDescriptor);

    // What standard error says while another process holds the catalogue's lock:
    // which process it is, with its command line when it can be read.
    static std::string waitingLine(std::optional<pid_t> holder);

    // One line of standard input; on a terminal the prompt goes to standard
    // error and the typed text is not echoed. Absent at the end of the input.
    static std::optional<std::string> readSecret(const std::string& prompt);
};

} // namespace kolvane::launcher
