/*
 * Carries messages and tasks from any thread to the GUI thread through two queues behind one lock.
 * Posts and plain tasks go to the normal queue and their callers return at once; sends and
 * blocking tasks go to the urgent queue and their callers wait on an event. The GUI thread empties
 * both through ProcessPending, urgent first, or just the urgent one through WaitPumping. Handlers,
 * tasks, drop functions and the waker run with the lock released, so they may call back into the
 * router.
 */
#include "platform/MessageRouter.h"

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {
namespace {

// Shared by the waiting caller and the queued item, so it outlives a caller that timed out. The
// result must be written before done is set, since the waiter reads it as soon as it wakes.
struct SendState {
    ManualResetEvent done;
    LRESULT result = 0;
};

// The window is kept as a handle, not a pointer, and looked up again when the item runs, so a
// window unregistered in the meantime is not called.
struct Item {
    enum Kind { Post, Send, Task, BlockingTask } kind;
    uintptr_t hwnd = 0;
    uint32_t msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DropFn onDrop;
    std::function<void()> task;
    std::shared_ptr<SendState> send;   // Send and BlockingTask
};

// The lock guards every field and is not recursive: no function may call another that takes it
// while holding it.
struct Router {
    std::mutex lock;
    std::unordered_map<uintptr_t, MessageTarget*> windows;
    uintptr_t nextHandle = 0x10000;
    std::deque<Item> urgent;          // sends and blocking tasks
    std::deque<Item> normal;          // tasks and posts
    std::function<void()> waker;
    std::thread::id guiThread;
    bool guiThreadSet = false;
    bool shutDown = false;
};

Router& R()
{
    static Router* router = new Router;   // lives for the process: workers may post during exit
    return *router;
}

// Expects the lock held and returns with it released, so callers must touch no router state
// afterwards. The waker is copied first because SetWaker may replace it once the lock is free.
void Wake(std::unique_lock<std::mutex>& held)
{
    std::function<void()> waker = R().waker;
    held.unlock();
    if (waker) waker();
}

// Runs one item outside the lock.
void Run(Item& item)
{
    Router& r = R();
    if (item.kind == Item::Task || item.kind == Item::BlockingTask) {
        if (item.task) item.task();
        if (item.send) {
            // 1 tells RunOnGuiWaiting that the task ran; Drop leaves 0 instead.
            item.send->result = 1;
            item.send->done.Set();
        }
        return;
    }
    MessageTarget* target = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.windows.find(item.hwnd);
        if (it != r.windows.end()) target = it->second;
    }
    if (item.kind == Item::Post) {
        // A post ends in either the handler or onDrop, not both.
        if (target && target->TakesPosts()) target->OnRoutedMessage(item.msg, item.wParam, item.lParam);
        else if (item.onDrop) item.onDrop();
        return;
    }
    // A send ignores TakesPosts. With the window gone it answers 0, but the event is still set or
    // the sender would wait for ever.
    LRESULT result = target ? target->OnRoutedMessage(item.msg, item.wParam, item.lParam) : 0;
    item.send->result = result;
    item.send->done.Set();
}

// Stands in for Run when an item will never run: it releases a blocked caller with result 0.
void Drop(Item& item)
{
    if (item.kind == Item::Post && item.onDrop) item.onDrop();
    if (item.send) {
        item.send->result = 0;
        item.send->done.Set();
    }
}

bool PopUrgent(Item& out)
{
    Router& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.urgent.empty()) return false;
    out = std::move(r.urgent.front());
    r.urgent.pop_front();
    return true;
}

bool PopAny(Item& out)
{
    // Called before taking the lock, since PopUrgent takes it itself.
    if (PopUrgent(out)) return true;
    Router& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.normal.empty()) return false;
    out = std::move(r.normal.front());
    r.normal.pop_front();
    return true;
}

}  // namespace

void SetGuiThread()
{
    std::lock_guard<std::mutex> guard(R().lock);
    R().guiThread = std::this_thread::get_id();
    R().guiThreadSet = true;
}

bool IsGuiThread()
{
    std::lock_guard<std::mutex> guard(R().lock);
    return R().guiThreadSet && R().guiThread == std::this_thread::get_id();
}

HWND RegisterWindow(MessageTarget* target)
{
    Router& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    // Without an earlier SetGuiThread, the thread registering the first window becomes the GUI
    // thread.
    if (!r.guiThreadSet) {
        r.guiThread = std::this_thread::get_id();
        r.guiThreadSet = true;
    }
    uintptr_t handle = r.nextHandle;
    // Handles run 0x10000, 0x10010, 0x10020 and are not handed out again after unregistering, so a
    // stale one does not reach a newer window.
    r.nextHandle += 0x10;
    r.windows[handle] = target;
    return reinterpret_cast<HWND>(handle);
}

void UnregisterWindow(HWND hwnd)
{
    Router& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    r.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
}

bool IsWindow(HWND hwnd)
{
    Router& r = R();
    std::lock_guard<std::mutex> guard(r.lock);
    return hwnd != nullptr && r.windows.count(reinterpret_cast<uintptr_t>(hwnd)) != 0;
}

bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, DropFn onDrop)
{
    Router& r = R();
    std::unique_lock<std::mutex> guard(r.lock);
    uintptr_t handle = reinterpret_cast<uintptr_t>(hwnd);
    // On false nothing was queued and onDrop is not called; cleaning up stays with the caller.
    if (r.shutDown || r.windows.count(handle) == 0) return false;
    Item item{Item::Post, handle, msg, wParam, lParam, std::move(onDrop), {}, nullptr};
    r.normal.push_back(std::move(item));
    Wake(guard);
    return true;
}

LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    Router& r = R();
    std::unique_lock<std::mutex> guard(r.lock);
    uintptr_t handle = reinterpret_cast<uintptr_t>(hwnd);
    auto it = r.windows.find(handle);
    if (r.shutDown || it == r.windows.end()) return 0;
    // The GUI thread calls the handler directly; queued, it would wait for an item that only it
    // can run.
    if (r.guiThreadSet && r.guiThread == std::this_thread::get_id()) {
        MessageTarget* target = it->second;
        guard.unlock();
        return target->OnRoutedMessage(msg, wParam, lParam);
    }
    auto state = std::make_shared<SendState>();
    r.urgent.push_back(Item{Item::Send, handle, msg, wParam, lParam, {}, {}, state});
    Wake(guard);
    // Has no time limit: it ends when the GUI thread pumps the item or ShutdownRouter drops it.
    state->done.Wait();
    return state->result;
}

void SetWaker(std::function<void()> waker)
{
    std::lock_guard<std::mutex> guard(R().lock);
    R().waker = std::move(waker);
}

std::size_t PendingPosts()
{
    std::lock_guard<std::mutex> guard(R().lock);
    return R().normal.size();
}

int ProcessPending()
{
    int ran = 0;
    Item item;
    // Bounded by what is queued now, so a handler that posts again does not starve the caller's loop.
    size_t budget;
    {
        std::lock_guard<std::mutex> guard(R().lock);
        budget = R().urgent.size() + R().normal.size();
    }
    // With three items queued at most three run; a nested loop may have emptied the queues
    // earlier, and then PopAny ends this one.
    while (budget-- > 0 && PopAny(item)) {
        // Work still waits behind this item: the GUI side is woken for it before the item runs, so an item
        // that opens a modal loop (a message box) does not hold up what is queued behind it; the nested
        // loop runs it.
        std::function<void()> waker;
        {
            std::lock_guard<std::mutex> guard(R().lock);
            if (!R().urgent.empty() || !R().normal.empty()) waker = R().waker;
        }
        if (waker) waker();
        Run(item);
        ++ran;
    }
    return ran;
}

// Runs urgent work while waiting, so a worker blocked in SendMessage can go on and set the event;
// posts and plain tasks stay queued.
bool WaitPumping(ManualResetEvent& event, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Item item;
        while (PopUrgent(item)) Run(item);
        // Short slices, because a new urgent item does not signal this event.
        if (event.WaitFor(std::chrono::milliseconds(2))) return true;
        // A negative timeout never consults the deadline, which then already lies in the past.
        if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return event.IsSet();
    }
}

void PostTask(std::function<void()> task)
{
    Router& r = R();
    std::unique_lock<std::mutex> guard(r.lock);
    if (r.shutDown) return;
    r.normal.push_back(Item{Item::Task, 0, 0, 0, 0, {}, std::move(task), nullptr});
    Wake(guard);
}

bool RunOnGuiBlocking(const std::function<void()>& task) { return RunOnGuiWaiting(task, std::chrono::milliseconds(-1)); }

bool RunOnGuiWaiting(std::function<void()> task, std::chrono::milliseconds timeout)
{
    Router& r = R();
    std::unique_lock<std::mutex> guard(r.lock);
    if (r.shutDown) return false;
    if (r.guiThreadSet && r.guiThread == std::this_thread::get_id()) {
        guard.unlock();
        task();
        return true;
    }
    auto state = std::make_shared<SendState>();
    r.urgent.push_back(Item{Item::BlockingTask, 0, 0, 0, 0, {}, std::move(task), state});
    Wake(guard);
    // A time-out does not withdraw the item: the task may still run later, so what it refers to
    // must live on.
    if (!state->done.WaitFor(timeout)) return false;
    return state->result != 0;
}

void ShutdownRouter()
{
    Router& r = R();
    std::deque<Item> urgent, normal;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Set under the same lock as the swaps, so no item can slip in after the queues are
        // emptied.
        r.shutDown = true;
        r.windows.clear();
        urgent.swap(r.urgent);
        normal.swap(r.normal);
    }
    // Dropped outside the lock because onDrop is caller code that may use the router.
    for (Item& item : urgent) Drop(item);
    for (Item& item : normal) Drop(item);
}

bool IsRouterShutDown()
{
    std::lock_guard<std::mutex> guard(R().lock);
    return R().shutDown;
}

void RestartRouter()
{
    std::lock_guard<std::mutex> guard(R().lock);
    // Only accepts work again: windows must be registered anew, while the waker and GUI thread are
    // kept.
    R().shutDown = false;
}

}  // namespace platform
