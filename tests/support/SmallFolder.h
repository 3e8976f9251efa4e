// A folder on a small tmpfs of its own: a disk that fills up. Mounting needs the right to (root, as the CI
// machine runs the tests); without it the tests that need one are skipped and say why. Fill takes every byte
// but `leave` (rounded to the tmpfs's pages) with a file of its own, Free gives them back.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace testing_support {

class SmallFolder {
public:
    SmallFolder(const std::string& path, std::size_t bytes) : m_path(path)
    {
        platform::MakeDirs(path);
        const std::string options = "size=" + std::to_string(bytes);
        m_mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!m_mounted) m_error = std::strerror(errno);
    }
    ~SmallFolder()
    {
        if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }

    // True once nothing (or `leave` bytes) is left.
    bool Fill(std::size_t leave = 0)
    {
        const int fd = ::open((m_path + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const std::string kBlock(65536, 'f');
        for (std::size_t size = kBlock.size(); size > 0;) {
            if (::write(fd, kBlock.data(), size) < 0) {
                if (errno != ENOSPC) break;
                size /= 2;
            }
        }
        off_t end = ::lseek(fd, 0, SEEK_END);
        const bool full = end >= 0 && ::ftruncate(fd, end > static_cast<off_t>(leave) ? end - static_cast<off_t>(leave) : 0) == 0;
        ::close(fd);
        return full;
    }
    void Free() { ::unlink((m_path + "/.filler").c_str()); }

private:
    std::string m_path;
    bool m_mounted = false;
    std::string m_error;
};

}  // namespace testing_support
