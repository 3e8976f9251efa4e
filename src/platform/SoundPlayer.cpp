#include "platform/SoundPlayer.h"

#include <canberra.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/LateLibrary.h"
#include "platform/Resource.h"
#include "platform/UserFolders.h"

namespace platform {
namespace {

// libcanberra is loaded with the first alert, not with the program (it brings its sound back-ends).
struct CanberraApi {
    int (*contextCreate)(ca_context**);
    int (*changeDevice)(ca_context*, const char*);
    int (*changeProps)(ca_context*, ...);
    int (*play)(ca_context*, uint32_t, ...);
    int (*destroy)(ca_context*);
};

// The loaded library, or nullptr when it cannot be loaded.
const CanberraApi* Canberra()
{
    static const CanberraApi* const api =
        LoadLateApi<CanberraApi>("libcanberra.so.0", [](auto Bind, CanberraApi& loaded) {
        return Bind("ca_context_create", loaded.contextCreate) &&
               Bind("ca_context_change_device", loaded.changeDevice) &&
               Bind("ca_context_change_props", loaded.changeProps) &&
               Bind("ca_context_play", loaded.play) && Bind("ca_context_destroy", loaded.destroy);
    });
    return api;
}

constexpr std::size_t kMaxQueued = 4;   // alerts arriving faster than this are dropped, not stacked up

// The embedded sound as a file in the private runtime folder ("sounds/166.wav" -> ".../velinta-sound-166.wav").
std::string UnpackResource(const std::string& name)
{
    const auto bytes = GetResource(name);
    const std::string folder = PrivateRuntimeFolder();
    if (bytes.empty() || folder.empty()) return {};
    std::string base = name.substr(name.find_last_of('/') + 1);
    const std::string path = folder + "/velinta-sound-" + base;
    if (::access(path.c_str(), R_OK) == 0) return path;
    const std::string tmp = path + ".part";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return {};
    }
    return path;
}

// The context of a device, made at its first use and kept for the rest of the process, shared by every player
// of that device (a context takes calls from any thread). libcanberra's back-ends play each sound on a
// detached thread of their own, which still runs in the back-end's module for a moment after the sound has
// ended, and destroying a context unloads that module: the thread then crashed, now and then at the end of a
// process that had played a sound. A context that could not be made is not kept: the next player tries again.
struct DeviceContext {
    int rc = CA_ERROR_NOTAVAILABLE;
    ca_context* ctx = nullptr;
};

DeviceContext ContextFor(const std::string& device)
{
    static std::mutex lock;
    static auto* const contexts = new std::map<std::string, DeviceContext>();   // never freed, as said above
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = contexts->find(device); it != contexts->end()) return it->second;
    const CanberraApi* api = Canberra();
    DeviceContext made;
    if (!api) return made;
    made.rc = api->contextCreate(&made.ctx);
    if (made.rc == CA_SUCCESS && !device.empty()) made.rc = api->changeDevice(made.ctx, device.c_str());
    if (made.rc == CA_SUCCESS) api->changeProps(made.ctx, CA_PROP_APPLICATION_NAME, "Velinta", NULL);
    if (made.rc != CA_SUCCESS) {
        // Nothing has played on it: no back-end thread can be running.
        if (made.ctx) api->destroy(made.ctx);
        made.ctx = nullptr;
        return made;
    }
    contexts->emplace(device, made);
    return made;
}

}  // namespace

struct CanberraSoundPlayer::Impl {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<std::pair<bool, std::string>> queue;   // (is resource, name)
    bool stopping = false;
    bool busy = false;
    std::atomic<int> lastResult{0};
    std::string device;
    std::thread thread;

    void Run()
    {
        const CanberraApi* api = Canberra();
        const DeviceContext context = ContextFor(device);
        const int rc = context.rc;
        ca_context* const ctx = context.ctx;
        for (;;) {
            std::pair<bool, std::string> item;
            {
                std::unique_lock<std::mutex> guard(lock);
                busy = false;
                idle.notify_all();
                wake.wait(guard, [this] { return stopping || !queue.empty(); });
                if (stopping) break;
                item = std::move(queue.front());
                queue.pop_front();
                busy = true;
            }
            const std::string path = item.first ? UnpackResource(item.second) : item.second;
            int result = rc;
            if (result == CA_SUCCESS)
                result = path.empty() ? CA_ERROR_NOTFOUND
                                      : api->play(ctx, 0, CA_PROP_MEDIA_FILENAME, path.c_str(),
                                                  CA_PROP_CANBERRA_CACHE_CONTROL, "never", NULL);
            lastResult.store(result);
        }
    }

    void Enqueue(bool resource, const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping || queue.size() >= kMaxQueued) return;
        queue.emplace_back(resource, name);
        busy = true;
        wake.notify_one();
    }
};

CanberraSoundPlayer::CanberraSoundPlayer(const std::string& device) : m_impl(std::make_unique<Impl>())
{
    m_impl->device = device;
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
}

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        m_impl->stopping = true;
        m_impl->queue.clear();
        m_impl->wake.notify_all();
    }
    m_impl->thread.join();
}

void CanberraSoundPlayer::PlayFile(const std::string& path) { m_impl->Enqueue(false, path); }
void CanberraSoundPlayer::PlayResource(const std::string& name) { m_impl->Enqueue(true, name); }

bool CanberraSoundPlayer::WaitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_impl->lock);
    return m_impl->idle.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [this] { return m_impl->queue.empty() && !m_impl->busy; });
}

int CanberraSoundPlayer::LastResult() const { return m_impl->lastResult.load(); }

}  // namespace platform
