// Standard output for the search listing and the stats lines: one 8 KiB buffer. A reader that went
// away (a closed pipe) or a closed descriptor ends the listing quietly; any other write error (a
// full disk) ends the process with "failed printing to stdout: {}" and exit code 2.
#pragma once

#include <string>
#include <string_view>

namespace tarn {

class ListingOutput {
  public:
    ListingOutput();

    // Adds bytes; nothing more is written once the listing has stopped.
    void write(std::string_view text);
    void flush();
    // The reader went away or there is no standard output: further lines are pointless.
    bool stopped() const { return stopped_; }

  private:
    std::string buffer_;
    bool stopped_ = false;
};

}  // namespace tarn
