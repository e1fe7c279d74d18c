#pragma once
// Connections between the launcher and its service.
#include "Platform/XPC/XPCArguments.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCError.hpp"
#include "Platform/XPC/XPCInterface.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCListenerDelegate.hpp"
#include "Platform/XPC/XPCLog.hpp"
#include "Platform/XPC/XPCMessageTable.hpp"
#include "Platform/XPC/XPCRemoteProxy.hpp"
#include "Platform/XPC/XPCReply.hpp"
