#pragma once
// The whole dispatch layer.
#include "Platform/Dispatch/DispatchBlockingScope.hpp"
#include "Platform/Dispatch/DispatchClock.hpp"
#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchSemaphore.hpp"
#include "Platform/Dispatch/DispatchTime.hpp"
#include "Platform/Dispatch/DispatchWorkItem.hpp"
#include "Platform/Dispatch/QoS.hpp"
#include "Platform/Dispatch/Thread.hpp"
