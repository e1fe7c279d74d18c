#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// What a message answers: nothing, one text ({"text": ...}) or a result and an
// error ({"result": ..., "error": ...}), each of those possibly absent.
enum class XPCReplyKind { none, text, resultAndError };

// One message of a protocol: its selector text, the names under which its
// arguments travel, and its reply.
struct XPCMessageDescription {
    std::string selector;
    std::vector<std::string> parameters;
    XPCReplyKind reply = XPCReplyKind::none;

    bool hasParameter(std::string_view name) const;
};

// A protocol as both sides of a connection see it: the messages that one side
// exports and the other sends. Cheap to copy.
class XPCInterface {
  public:
    // Selectors must be unique; a repeated one stops the process (a programming error).
    XPCInterface(std::string protocolName, std::vector<XPCMessageDescription> messages);

    const std::string& protocolName() const { return data_->protocolName; }
    const std::vector<XPCMessageDescription>& messages() const { return data_->messages; }
    // nullptr when the protocol has no such selector.
    const XPCMessageDescription* message(std::string_view selector) const;

  private:
    struct Data {
        std::string protocolName;
        std::vector<XPCMessageDescription> messages;
    };
    std::shared_ptr<const Data> data_;
};

} // namespace kolvane
