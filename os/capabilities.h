// The one capability a file service needs to read every folder and an NTFS device without being
// root (CAP_DAC_READ_SEARCH), and how it reaches exactly one program: through the ambient set,
// which every program of this project clears at its start so that nothing it starts inherits it.
#pragma once

#include "os/error.h"
#include "os/spawn.h"

namespace os {

// Empties the calling thread's ambient set; what the process holds itself stays.
void clear_ambient_capabilities();

// Turns a root process into `user` (its groups included) that holds CAP_DAC_READ_SEARCH alone,
// in the ambient set too, so that the next program it starts runs with it. Call while the
// process has one thread.
Result<void> become_user_with_read_access(const ChildUser& user);

}  // namespace os
