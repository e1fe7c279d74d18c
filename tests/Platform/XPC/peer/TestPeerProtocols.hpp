#pragma once
#include "Platform/XPC/XPCInterface.hpp"

namespace kolvane::test {

// What the test peer exports.
inline XPCInterface testPeerInterface() {
    return XPCInterface("XPCTestPeerProtocol",
                        {
                            {"pingWithReply:", {}, XPCReplyKind::text},
                            {"echoWithValue:reply:", {"value"}, XPCReplyKind::resultAndError},
                            {"noteWithText:", {"text"}, XPCReplyKind::none},
                            {"notesWithReply:", {}, XPCReplyKind::resultAndError},
                            {"processIdentifierWithReply:", {}, XPCReplyKind::text},
                            // Never answered: the call stays pending.
                            {"holdWithReply:", {}, XPCReplyKind::resultAndError},
                            // Asks the launcher's object to upper-case the text and answers with what came back.
                            {"askLauncherWithText:reply:", {"text"}, XPCReplyKind::resultAndError},
                            {"printWithText:", {"text"}, XPCReplyKind::none},
                        });
}

// What the launcher side exports to the test peer.
inline XPCInterface testLauncherInterface() {
    return XPCInterface("XPCTestLauncherProtocol",
                        {
                            {"hello", {}, XPCReplyKind::none},
                            {"uppercaseWithText:reply:", {"text"}, XPCReplyKind::resultAndError},
                        });
}

} // namespace kolvane::test
