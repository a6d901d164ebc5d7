// The loop's proxy: events sent from any thread wait here, in the order sent, until the main
// thread takes them; a send after the loop ended is dropped.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/user_event.h"

namespace desktop {

class EventQueue {
  public:
    // `wake` is called (on the sending thread) when an event arrives in an empty queue; it asks
    // the main loop to call take_all soon. Set before any other thread sends.
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

    // False when the loop has ended: the event is dropped.
    bool send(UserEvent event);
    std::vector<UserEvent> take_all();
    void close();

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<UserEvent> events_;
    bool closed_ = false;
};

}  // namespace desktop
