// The global hot key Ctrl+Alt+F, and the filter that turns the X server's key events for it
// into one press and one release however long the keys are held.
#pragma once

#include <cstdint>
#include <optional>

#include "core/user_event.h"

namespace desktop {

inline constexpr uint32_t hot_key_id = 0x54460001;  // the one hot key's id
inline constexpr const char* hot_key_text = "Ctrl+Alt+F";

class HotKeyRepeatFilter {
  public:
    // One key event of the grabbed combination with its X server time; none for a repeat. With
    // detectable auto-repeat a held key gives presses only; without it, each repeat is a
    // release and a press with the same time.
    std::optional<HotKeyState> on_key(bool press, uint64_t time);

  private:
    bool down_ = false;
    std::optional<uint64_t> last_release_;
};

}  // namespace desktop
