// Until the file actions land: nothing is started and every action fails.
#include "serve/file_actions.h"

namespace tarn {

bool open_path(const std::string&, bool, os::ProgramStarter&) {
    return false;
}

bool run_file_action(const std::string&, const std::string&, os::ProgramStarter&) {
    return false;
}

}  // namespace tarn
