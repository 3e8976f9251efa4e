#include "foundation/CQDThread.h"

#include <chrono>
#include <system_error>

#include "foundation/CQDLogManager.h"
#include "platform/ManualResetEvent.h"
#include "platform/MessageRouter.h"

// Shared by the wrapper and its thread; the thread keeps its own reference, so the wrapper may go away
// (a self-deleting job) while the routine still runs.
struct CQDThread::State {
    platform::ManualResetEvent go;     // set once the wrapper's fields are in place ("resume")
    platform::ManualResetEvent stop;
    platform::ManualResetEvent done;
};

CQDThread::CQDThread() = default;

CQDThread::~CQDThread()
{
    // Does not stop: a running routine keeps its thread (and the shared events) until it returns.
    if (m_thread.joinable()) m_thread.detach();
}

void CQDThread::Reap()
{
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) m_thread.detach();
        else m_thread.join();
    }
    m_state.reset();
}

int CQDThread::Start(Routine routine, void* argument, int priority)
{
    (void)priority;
    if (!routine) return 0;
    if (m_state) {
        if (!m_state->done.IsSet()) {
            CQDLogManager::WriteLog(1, "CQDThread::Start refused: the earlier run has not finished");
            return 0;
        }
        Reap();   // the earlier run ended by itself: join it and drop its events
    }
    auto state = std::make_shared<State>();
    try {
        m_thread = std::thread([state, routine = std::move(routine), argument] {
            state->go.Wait();
            routine(argument);
            state->done.Set();
        });
    } catch (const std::system_error& e) {
        CQDLogManager::WriteLog(1, "CQDThread::Start thread creation failed errno=%d", e.code().value());
        return 0;
    }
    m_state = state;
    m_running.store(true);
    state->go.Set();
    return 1;
}

int CQDThread::Stop()
{
    m_running.store(false);
    if (!m_state) return 1;
    m_state->stop.Set();
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // A routine stopping its own wrapper would wait for itself; let it run out instead.
        m_thread.detach();
        m_state.reset();
        return 1;
    }
    if (platform::IsGuiThread()) platform::WaitPumping(m_state->done, std::chrono::milliseconds(-1));
    else m_state->done.Wait();
    Reap();
    return 1;
}

int CQDThread::WaitForStop(int ms, int us)
{
    std::shared_ptr<State> state = m_state;
    if (!state) return 1;
    int wait = ms >= 1 ? ms : us >= 1 ? (us - 1) / 1000 + 1 : 0;
    return state->stop.WaitFor(std::chrono::milliseconds(wait)) ? 1 : 0;
}

int CQDThread::WaitForStopUntil(std::chrono::steady_clock::time_point deadline)
{
    std::shared_ptr<State> state = m_state;
    if (!state) return 1;
    return state->stop.WaitUntil(deadline) ? 1 : 0;
}
