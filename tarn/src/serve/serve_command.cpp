#include "serve/serve_command.h"

#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/running_service.h"
#include "drives/drives.h"
#include "os/console_ctrl.h"
#include "os/print.h"
#include "os/process.h"
#include "os/socket.h"
#include "os/spawn.h"
#include "serve/connection.h"
#include "serve/http_text.h"
#include "serve/service_file.h"
#include "table/index_file.h"
#include "table/writer_lock.h"
#include "track/service_indexer.h"

namespace tarn {
namespace {

constexpr int kBacklog = 128;
constexpr auto kIdlePass = std::chrono::milliseconds(20);

// The user the service serves: the owner of the index file's folder (of its nearest parent
// that exists while it is missing).
struct DataOwner {
    os::FileOwner owner;
    bool other = false;  // not the service's own user
};

DataOwner data_owner(const Settings& settings) {
    const uint32_t self = os::effective_user();
    std::string folder = folder_of(settings.index_path);
    auto owner = os::owner_of_nearest(folder.empty() ? "." : folder);
    // Without an answer the service serves its own user alone.
    if (!owner) return {{self, 0}, false};
    return {*owner, owner->uid != self};
}

std::shared_ptr<os::ProgramStarter> child_starter(const DataOwner& data, bool display) {
    if (!data.other) return os::system_program_starter(std::nullopt, display);
    auto user = os::child_user_of(data.owner.uid);
    if (!user) {
        // No entry in the user database: the folder's ids, no supplementary groups.
        user = os::ChildUser{data.owner.uid, data.owner.gid, {}, {}, {}};
    }
    return os::system_program_starter(*user, display);
}

std::string page_url(uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Without a display xdg-open would start a text browser on this terminal; the printed line
// gives the address instead.
void open_page(os::ProgramStarter& starter, uint16_t port) {
    if (starter.reaches_display()) (void)starter.launch({"xdg-open", page_url(port)}, {});
}

// The first read sees a drive list that never answers (tests of a stop during the first read:
// the read must not end and save first); the start-up's own look at the drives gets an empty
// list.
class BlockingDrives final : public DriveSource {
  public:
    os::Result<std::vector<os::MountInfo>> mounts() override {
        if (calls_++ > 0) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        return std::vector<os::MountInfo>{};
    }
    os::DriveKind drive_kind(const os::MountInfo&) override { return os::DriveKind::none; }
    std::string file_system_name(const os::MountInfo&) override { return {}; }

  private:
    int calls_ = 0;
};

// Held for the service's whole life, so that no other process writes the index meanwhile;
// another writer holding it ends the start with its message and exit code 2.
std::optional<WriterLock> take_index_writer_lock(const Settings& settings) {
    if (settings.file_owner) {
        // The data folder and the lock file are the served user's, not root's.
        (void)os::create_dirs(folder_of(settings.index_path), 0700, settings.file_owner);
    }
    auto lock = take_writer_lock(settings.index_path, "serve", WriterRole::keeper);
    if (!lock) {
        os::print_err(lock.error().full_text() + "\n");
        return std::nullopt;
    }
    if (settings.file_owner) {
        (void)os::give_path_to(writer_lock_path(settings.index_path), *settings.file_owner);
    }
    return std::move(*lock);
}

std::thread start_indexer(const Settings& settings, SharedIndex shared, DriveSource& drives) {
    std::string folder = index_folder_text(settings.index_path);
    if (settings.test_seam == "idle-indexer") {
        // Benchmarks over generated roots that do not exist on the disk: nothing may read them.
        return std::thread([settings] {
            while (!settings.stopping()) std::this_thread::sleep_for(kIdlePass);
        });
    }
    return std::thread([folder = std::move(folder), shared = std::move(shared), settings, &drives] {
        WatchEnv env;
        service_indexer_thread(folder, shared, settings, drives, env);
    });
}

}  // namespace

uint16_t port_option(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments[0] != "-p") return 0;
    uint64_t port = 0;
    if (!read_decimal(arguments[1], port) || port > 65535) return 0;
    return static_cast<uint16_t>(port);
}

int serve_command(const std::vector<std::string>& arguments, bool ui,
                  const Settings& given_settings) {
    Settings settings = given_settings;
    // From the first moment: a stop during the probe, the load or the start-up ends the service
    // as a later one would, with exit code 0, instead of the signal's default action.
    os::add_ctrl_handler(stop_ctrl_handler(settings));
    const uint16_t requested_port = port_option(arguments);
    const std::string service_file = service_file_path(settings.index_path);

    const DataOwner data = data_owner(settings);
    const std::shared_ptr<os::ProgramStarter> starter = child_starter(data, settings.has_display);

    std::string running_text;
    const auto users = service_users(folder_of(settings.index_path));
    if (auto running = probe_running_service(service_file, users, running_text)) {
        // The way back to a closed tab: the page of the service that runs.
        if (ui) open_page(*starter, *running);
        os::print_out(trimmed_copy(running_text) + "\n");
        os::print_err("already running; that line says where\n");
        return 0;
    }
    // Only root can give files away; any other user creates them as itself.
    if (data.other && os::effective_user() == 0) settings.file_owner = data.owner;
    std::optional<WriterLock> writer_lock = take_index_writer_lock(settings);
    if (!writer_lock) return 2;

    auto listener = os::listen_loopback(requested_port, kBacklog);
    if (!listener) {
        os::print_err("cannot listen on port " + std::to_string(requested_port) + ": " +
                      listener.error().text() + "\n");
        return 2;
    }
    const uint16_t port = os::local_port(*listener).value_or(requested_port);

    std::unique_ptr<DriveSource> blocking;
    if (settings.test_seam == "blocking-drives") blocking = std::make_unique<BlockingDrives>();
    DriveSource& drives = blocking ? *blocking : system_drive_source();

    hold_load_for_tests(settings);
    auto loaded = load_index(settings.index_path);
    // A first start has no index to lose; one that cannot be read is about to be replaced.
    if (!loaded && !loaded.error().not_found()) {
        os::print_err("cannot read the index at " + settings.index_path + " (" +
                      loaded.error().text() + "); reading every local disk\n");
    }
    first_build_running.store(!loaded);
    Table table = loaded ? std::move(*loaded) : Table{};
    table.skip_set = list_local_disks(drives).mount_folders;
    SharedIndex shared = make_shared_index(std::move(table));

    const auto pid = static_cast<uint32_t>(os::process_id());
    const std::string needle = ownership_needle(pid);
    std::thread indexer;
    // Stopped while starting: nothing is announced, opened or read; the shutdown follows.
    if (!settings.stopping()) {
        const std::string info = service_info_text(port, pid);
        os::print_out(info + "\n");
        (void)os::create_dirs(folder_of(service_file), 0700, settings.file_owner);
        if (auto r = write_service_file(service_file, info, settings.file_owner); !r) {
            os::print_err("cannot write " + service_file + ": " + r.error().text() + "\n");
        }
        os::print_err("search page: " + page_url(port) +
                      "   (also /search?q=..., /status, MCP at /mcp)\n");

        auto service = std::make_shared<ServiceContext>();
        service->shared = shared;
        service->settings = settings;
        service->port = port;
        service->users = {data.owner.uid, os::effective_user()};
        service->starter = starter;
        service->limits = client_limits(settings);
        if (ui) open_page(*starter, port);

        try {
            indexer = start_indexer(settings, shared, drives);
        } catch (const std::system_error& e) {
            os::print_err(std::string("cannot start the indexer thread: ") + e.what() + "\n");
            remove_file_if_contains(service_file, needle);
            os::exit_process(2);
        }

        while (!settings.stopping()) {
            auto connection = os::accept_connection(*listener);
            if (!connection) {
                std::this_thread::sleep_for(kIdlePass);
                continue;
            }
            serve_connection(service, std::move(*connection));
        }
    }

    *listener = os::Socket();
    if (first_build_running.load()) {
        // The first read is cut off: nothing to save, and nothing to wait for; the lock's line
        // goes before the quick exit, which runs no destructors.
        remove_file_if_contains(service_file, needle);
        writer_lock.reset();
        os::exit_process(0);
    }
    if (indexer.joinable()) indexer.join();
    const bool saved = save_index(shared, settings);
    remove_file_if_contains(service_file, needle);
    return saved ? 0 : 2;
}

}  // namespace tarn
