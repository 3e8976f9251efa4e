// A user's history database held by another process, as another copy of the program or a tool holds it: the
// sqlite3 tool, reading its commands from a pipe, takes the database's write lock (waiting while the program
// commits; stopping at a failure, so "locked" means held) and keeps it until Release. Readers go on reading.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace testing_support {

class HeldDatabase {
public:
    HeldDatabase() = default;
    ~HeldDatabase()
    {
        if (m_tool) Release();
    }
    HeldDatabase(const HeldDatabase&) = delete;
    HeldDatabase& operator=(const HeldDatabase&) = delete;

    // Takes the lock on `database`; what the tool says goes to the file `said`. Fails the test when the lock
    // was not taken within `timeout`.
    void Hold(const std::string& database, const std::string& said,
              std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        m_said = said;
        m_tool = popen(("exec sqlite3 '" + database + "' > '" + said + "' 2>&1").c_str(), "w");
        ASSERT_NE(m_tool, nullptr);
        std::fputs(".bail on\n.timeout 30000\nBEGIN IMMEDIATE;\nSELECT 'locked';\n", m_tool);
        std::fflush(m_tool);
        // The answer read at most every 20 ms.
        ASSERT_TRUE(WaitUntil([&] {
            if (ReadFile(m_said).find("locked") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        }, timeout)) << ReadFile(m_said);
    }
    bool Held() const { return m_tool != nullptr; }
    // Commits (nothing was written) and ends the tool.
    void Release()
    {
        if (!m_tool) return;
        std::fputs("COMMIT;\n.quit\n", m_tool);
        EXPECT_EQ(pclose(m_tool), 0) << ReadFile(m_said);
        m_tool = nullptr;
    }

private:
    FILE* m_tool = nullptr;
    std::string m_said;
};

}  // namespace testing_support
