// ScopedClock — sets the program's one wall clock (platform/Clock.h) for a test and puts the system clock
// back when it goes, failed assertions included. The clock is the process's: every thread reads it, the
// link's supervision and the data manager's watchdogs too. A test that wants a day for a call of its own
// while a logged-in client runs beside it sets the clock for its own thread only (OnThisThread): the other
// threads keep the system clock, so a link does not take a jump of years for a silent server.
//
// Threads: made and destroyed on one thread. Another thread may still be inside the clock function just
// after the guard has gone, so the function holds what it reads (a copied value or a shared_ptr), never a
// reference to the test's locals.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

#include "platform/Clock.h"

namespace testing_support {

class ScopedClock {
public:
    enum class Threads { All, OnThisThread };

    // `milliseconds`: since 1970-01-01 00:00:00 UTC.
    explicit ScopedClock(std::function<int64_t()> milliseconds, Threads threads = Threads::All)
    {
        if (threads == Threads::OnThisThread) {
            milliseconds = [set = std::move(milliseconds), owner = std::this_thread::get_id()] {
                if (std::this_thread::get_id() == owner) return set();
                return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
            };
        }
        platform::SetClockForTest(std::move(milliseconds));
    }
    // A clock that stands still at `second` (seconds since 1970 UTC).
    static std::function<int64_t()> At(int64_t second)
    {
        return [second] { return second * 1000; };
    }
    ~ScopedClock() { platform::SetClockForTest({}); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace testing_support
