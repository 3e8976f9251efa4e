// The folders the benchmarks write to: each a fresh one of its own (mkdtemp), under VELINTA_BENCH_DIR when
// set, else /dev/shm when there is one (the disk's speed stays out of the ratios), else /tmp; removed again
// when the folder object goes, or at the program's exit for the process-wide ones. Two benchmark programs
// run at once never share a folder, and a run never reads what an earlier one left.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The base the folders are made under.
inline std::string BenchBase()
{
    const char* env = std::getenv("VELINTA_BENCH_DIR");
    if (env && *env) return env;
    std::error_code ignored;
    return std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : "/tmp";
}

// A fresh folder "velinta-<tag>-XXXXXX" under the base, removed with the object. path is empty when none
// could be made.
class BenchDir {
public:
    explicit BenchDir(const std::string& tag = "bench")
    {
        std::string pattern = BenchBase() + "/velinta-" + tag + "-XXXXXX";
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~BenchDir()
    {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

// A fresh folder that lives until the program exits (for fixtures made once per process).
inline const std::string& ProcessDir(const std::string& tag = "bench")
{
    static std::vector<std::unique_ptr<BenchDir>> dirs;   // destroyed at exit, removing the folders
    dirs.push_back(std::make_unique<BenchDir>(tag));
    return dirs.back()->path();
}

}  // namespace bench
