/*
 * Hands events from sending threads to the loop under one mutex; closing discards what still
 * waits.
 */
#include "core/event_queue.h"

namespace desktop {

bool EventQueue::send(UserEvent event) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        was_empty = events_.empty();
        events_.push_back(std::move(event));
    }
    // Called with the mutex released, so a wake that uses the queue cannot deadlock.
    if (was_empty && wake_) wake_();
    return true;
}

std::vector<UserEvent> EventQueue::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<UserEvent> out(std::make_move_iterator(events_.begin()),
                               std::make_move_iterator(events_.end()));
    events_.clear();
    return out;
}

void EventQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
}

}  // namespace desktop
