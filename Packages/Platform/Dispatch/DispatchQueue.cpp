/*
 * Turns submissions into Tasks and hands them to the QueueImpl that the handle shares. Blocks pass
 * through blockTask() and work items through itemTask(); the group overloads also enter the group
 * and attach it to the task. Delayed work goes to the timer thread with its queue and task unless
 * its deadline has come, while sync passes a borrowed body on without making a Task.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"

#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/Dispatch/GroupImpl.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/Dispatch/QueueImpl.hpp"
#include "Platform/Dispatch/TimerThread.hpp"

#include <array>

namespace kolvane {

using dispatch_detail::QueueImpl;
using dispatch_detail::Task;

namespace {

Task blockTask(DispatchQueue::Block block, bool barrier = false) {
    Task task;
    task.block = std::move(block);
    task.barrier = barrier;
    return task;
}

// The item must not be null: its flags and QoS are copied into the task here, before the move
// leaves the pointer empty.
Task itemTask(std::shared_ptr<DispatchWorkItem> item) {
    Task task;
    task.barrier = item->flags().barrier;
    task.qos = item->qos();
    task.item = std::move(item);
    return task;
}

} // namespace

DispatchQueue::DispatchQueue(std::string label, QoS qos, Attributes attributes)
    : impl_(std::make_shared<QueueImpl>(std::move(label), qos,
                                        attributes == Attributes::concurrent ? QueueImpl::Kind::concurrent
                                                                             : QueueImpl::Kind::serial)) {}

DispatchQueue DispatchQueue::main() {
    return DispatchQueue(QueueImpl::main());
}

DispatchQueue DispatchQueue::global(QoS qos) {
    using Globals = std::array<std::shared_ptr<QueueImpl>, 5>;
    // The switch below picks by position, so the order of these entries must match its indexes.
    static dispatch_detail::NoDestructor<Globals> globals(Globals{
        std::make_shared<QueueImpl>("global.userInteractive", QoS::userInteractive, QueueImpl::Kind::global),
        std::make_shared<QueueImpl>("global.userInitiated", QoS::userInitiated, QueueImpl::Kind::global),
        std::make_shared<QueueImpl>("global.default", QoS::default_, QueueImpl::Kind::global),
        std::make_shared<QueueImpl>("global.utility", QoS::utility, QueueImpl::Kind::global),
        std::make_shared<QueueImpl>("global.background", QoS::background, QueueImpl::Kind::global),
    });
    switch (qos) {
    case QoS::userInteractive:
        return DispatchQueue((*globals)[0]);
    case QoS::userInitiated:
        return DispatchQueue((*globals)[1]);
    case QoS::default_:
    case QoS::unspecified:
        return DispatchQueue((*globals)[2]);
    case QoS::utility:
        return DispatchQueue((*globals)[3]);
    case QoS::background:
        return DispatchQueue((*globals)[4]);
    }
    // Reached only by a value outside the enumerators, which gets the default queue like
    // unspecified.
    return DispatchQueue((*globals)[2]);
}

const std::string& DispatchQueue::label() const {
    return impl_->label;
}

QoS DispatchQueue::qos() const {
    return impl_->qos;
}

bool DispatchQueue::isConcurrent() const {
    return impl_->kind == QueueImpl::Kind::concurrent || impl_->kind == QueueImpl::Kind::global;
}

bool DispatchQueue::isCurrent() const {
    return impl_->isCurrent();
}

void DispatchQueue::async(Block block) const {
    impl_->submit(blockTask(std::move(block)));
}

void DispatchQueue::async(const DispatchGroup& group, Block block) const {
    Task task = blockTask(std::move(block));
    // Entered before submitting, because the block may run on another thread before submit()
    // returns; entering later could let a waiter find the group empty with this block still
    // outstanding.
    group.impl_->enter();
    task.group = group.impl_;
    impl_->submit(std::move(task));
}

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) const {
    impl_->submit(itemTask(std::move(item)));
}

void DispatchQueue::async(const DispatchGroup& group, std::shared_ptr<DispatchWorkItem> item) const {
    Task task = itemTask(std::move(item));
    group.impl_->enter();
    task.group = group.impl_;
    impl_->submit(std::move(task));
}

void DispatchQueue::asyncBarrier(Block block) const {
    impl_->submit(blockTask(std::move(block), true));
}

std::shared_ptr<DispatchWorkItem> DispatchQueue::asyncAfter(DispatchTime deadline, Block block) const {
    auto item = DispatchWorkItem::make(std::move(block));
    // Passes a copy of the pointer, so the item returned to the caller is the one that was
    // scheduled and can cancel it.
    asyncAfter(deadline, item);
    return item;
}

std::shared_ptr<DispatchWorkItem> DispatchQueue::asyncAfter(DispatchTimeInterval delay, Block block) const {
    // The delay becomes a deadline on the dispatch clock: with a manual clock standing at 1 h, a
    // delay of 5 s is due at 1 h 5 s, however much real time passes.
    return asyncAfter(DispatchTime::now() + delay, std::move(block));
}

void DispatchQueue::asyncAfter(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) const {
    // A deadline equal to now counts as due, so a zero delay skips the timer thread as long as the
    // clock does not run backwards.
    if (deadline <= DispatchTime::now())
        impl_->submit(itemTask(std::move(item)));
    else
        dispatch_detail::TimerThread::shared().schedule(deadline, impl_, itemTask(std::move(item)));
}

void DispatchQueue::asyncAfter(DispatchTimeInterval delay, std::shared_ptr<DispatchWorkItem> item) const {
    asyncAfter(DispatchTime::now() + delay, std::move(item));
}

// The body's context points at a local of syncRun() on the caller's stack, so the queue must be
// done with it before sync() returns.
void DispatchQueue::syncBody(dispatch_detail::SyncBody body, bool barrier) const {
    impl_->sync(body, barrier);
}

} // namespace kolvane
