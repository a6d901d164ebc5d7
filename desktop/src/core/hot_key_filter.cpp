/*
 * Remembers whether the key is down and when it last came up.
 */
#include "core/hot_key_filter.h"

namespace desktop {

std::optional<HotKeyState> HotKeyRepeatFilter::on_key(bool press, uint64_t time) {
    if (press) {
        // After a release at 500, a press at 500 is a repeat; at 501 it is new.
        const bool repeat = down_ || (last_release_ && *last_release_ == time);
        down_ = true;
        last_release_.reset();
        if (repeat) return std::nullopt;
        return HotKeyState::pressed;
    }
    if (!down_) return std::nullopt;
    down_ = false;
    last_release_ = time;
    return HotKeyState::released;
}

}  // namespace desktop
