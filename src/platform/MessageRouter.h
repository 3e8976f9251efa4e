// MessageRouter — how the layers below the window toolkit reach windows, as the program was written:
// PostMessage / SendMessage to a window handle with a message number and two parameters.
//
// A window (the toolkit's window base, or a recording window in a test) registers a MessageTarget and gets
// a handle that is never reused. Work is queued here and run on the GUI thread by ProcessPending(); the
// toolkit installs a waker that makes its event loop call ProcessPending() soon, tests call it themselves.
//
// Rules that the callers rely on:
// - PostMessage to a handle that is not registered returns false and runs nothing: the caller still owns
//   its payload and frees it. A message accepted but not deliverable any more (the window went before the
//   GUI thread reached it, or the router was shut down) runs the poster's onDrop instead, exactly once.
// - SendMessage on the GUI thread calls the window directly. From another thread it waits until the GUI
//   thread has run it; it answers 0 when the window is gone. The GUI thread must therefore never block on
//   a worker with a plain wait: it waits with WaitPumping(), which runs pending sends and GUI tasks (not
//   posted messages) while it waits, so "worker sends to the GUI while the GUI stops the worker" cannot
//   deadlock.
//
// Threads: Register/Unregister/ProcessPending/WaitPumping on the GUI thread; Post/Send/RunOnGui anywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/ManualResetEvent.h"

namespace platform {

struct WindowHandleTag;
using HWND = WindowHandleTag*;      // opaque; nullptr is no window
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr uint32_t WM_USER = 0x0400;

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual LRESULT OnRoutedMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
    // False while the target is going away but still registered: a post reaching it then is dropped (its
    // drop step frees or gives back the payload) instead of being handed to a window that ignores it.
    // Asked on the thread that delivers.
    virtual bool TakesPosts() const { return true; }
};

// Runs when a message that was accepted is dropped undelivered; it frees the payload.
using DropFn = std::function<void()>;

HWND RegisterWindow(MessageTarget* target);
void UnregisterWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

bool PostMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam, DropFn onDrop = {});
LRESULT SendMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

// The GUI thread: the thread that called SetGuiThread(), else the first one to register a window.
void SetGuiThread();
bool IsGuiThread();

// Called from any thread whenever work is queued; it must make the GUI thread call ProcessPending().
void SetWaker(std::function<void()> waker);

// Posted messages and queued GUI tasks not run yet: how far the GUI thread is behind. A producer that can
// wait (the chat link's reading, the stored-message pacer) holds back while kGuiBacklogLimit of them wait,
// so a peer faster than the GUI thread cannot make the queue grow without end; nothing is dropped for it.
constexpr std::size_t kGuiBacklogLimit = 1000;
std::size_t PendingPosts();

// GUI thread: runs queued sends, GUI tasks and posted messages, in that order. Returns how many ran. Before
// an item runs while others wait behind it, the waker is called, so that a modal loop the item opens runs
// the rest.
int ProcessPending();

// GUI thread: waits for the event (negative timeout: for ever) while running pending sends and blocking
// GUI tasks. True when the event was set.
bool WaitPumping(ManualResetEvent& event, std::chrono::milliseconds timeout);

// Runs a closure on the GUI thread: queued (returns at once) or blocking (returns after it ran, or at once
// when the router is shut down; then the closure does not run and the result is false).
void PostTask(std::function<void()> task);
bool RunOnGuiBlocking(const std::function<void()>& task);
// As RunOnGuiBlocking, waiting at most `timeout` (negative: for ever): false when the closure has not run by
// then, and it still runs in its turn, ahead of queued posts and GUI tasks.
bool RunOnGuiWaiting(std::function<void()> task, std::chrono::milliseconds timeout);

// Drops everything queued (onDrop runs for posts, waiting senders get 0), forgets every window, and makes
// later posts fail until Restart(). Used at shut-down and between tests.
void ShutdownRouter();
void RestartRouter();
bool IsRouterShutDown();

}  // namespace platform
