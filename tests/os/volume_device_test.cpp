// The device or image file behind a mount: only image files and block devices are opened for
// reading, since anybody may name any path as the source of a FUSE mount.
#include "os/volume_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(VolumeDevice, OnlyImageFilesAndBlockDevicesAreOpened) {
    testing_support::TempDir dir;
    testing_support::write_file(dir.file("image"), std::string(4096, 'x'));
    auto image = os::VolumeDevice::open(dir.file("image"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), 4096u);
    char bytes[8];
    EXPECT_EQ(image->read_at(4092, bytes, sizeof bytes).value_or(0), 4u);

    // A writer waits on a FIFO until somebody opens it for reading.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> writer_went_on{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        writer_went_on = true;
        if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(50ms);
    for (const std::string& path : {fifo, std::string("/dev/null"), dir.path()}) {
        auto device = os::VolumeDevice::open(path);
        ASSERT_FALSE(device) << path;
        EXPECT_EQ(device.error().code, ENODEV) << path;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(writer_went_on.load()) << "the FIFO was opened for reading";
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(reader);
}

}  // namespace
