/*
 * Collects facts about the machine from three sources: a fixed window of firmware memory, the
 * file-system id from statvfs, and the network folder of sysfs. ReadFirmwareArea fills the buffer
 * whose offsets FindBiosText then probes; the other two calls stand alone. Nothing is shared
 * between calls, and a source that cannot be read shows up as false, an empty text or an empty
 * list.
 */
#include "platform/MachineFacts.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

namespace {

// The candidate text at `offset`: bytes up to the first zero, at most 127 and inside the view, all printable.
std::string Candidate(const uint8_t* view, std::size_t size, std::size_t offset)
{
    // Lets FindBiosText probe fixed offsets in a null or short view, and keeps size - offset below
    // from wrapping.
    if (!view || offset >= size) return std::string();
    const std::size_t limit = std::min<std::size_t>(127, size - offset);
    std::string text;
    for (std::size_t i = 0; i < limit && view[offset + i] != 0; ++i) {
        const uint8_t c = view[offset + i];
        // One unprintable byte rejects the whole candidate instead of cutting it short.
        if (c < 32 || c > 126) return std::string();
        text.push_back(static_cast<char>(c));
    }
    return text;
}

bool Has(const std::string& text, std::size_t pos, char c) { return text.size() > pos && text[pos] == c; }

std::string ReadLine(const std::filesystem::path& file)
{
    // A missing file leaves the line empty, so callers read "" and need no check of their own.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The bus of a device folder: the last part of its "subsystem" link's target.
std::string BusOf(const std::filesystem::path& device)
{
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(device / "subsystem", ec);
    if (ec) return std::string();
    // A link to "../../../bus/pci" gives "pci".
    return target.filename().string();
}

}  // namespace

std::string FindBiosText(const uint8_t* view, std::size_t size)
{
    std::string text = Candidate(view, size, 0xEC71);
    if (Has(text, 2, '/') && Has(text, 5, '/')) return text;
    text = Candidate(view, size, 0xF478);
    if (Has(text, 2, '-')) return text;
    // "ABCDEFG.123.X" would pass here: dots at 7 and 11.
    for (std::size_t offset : {std::size_t(0x6577), std::size_t(0x7196), std::size_t(0x7550)}) {
        text = Candidate(view, size, offset);
        if (Has(text, 7, '.') && Has(text, 11, '.')) return text;
    }
    return std::string();
}

bool ReadFirmwareArea(std::vector<uint8_t>& out, const std::string& device)
{
    out.clear();
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> buffer(kFirmwareAreaSize);
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread may deliver less than asked, so each round continues at the byte after the last
        // one received.
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(kFirmwareAreaStart + done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != buffer.size()) return false;
    // Filled only after a whole read; on every failure the caller's vector stays empty.
    out = std::move(buffer);
    return true;
}

std::string VolumeSerial(const std::string& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::string();
    char text[16];
    // An id of 0x1234567800ABCDEF gives "abcdef"; eight digits at most, so the buffer suffices.
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(info.f_fsid & 0xFFFFFFFFu));
    return text;
}

std::vector<NetAdapter> ListNetAdapters(const std::string& sysRoot)
{
    namespace fs = std::filesystem;
    std::vector<NetAdapter> adapters;
    std::error_code ec;
    const fs::path net = fs::path(sysRoot) / "class" / "net";
    // With the error code, a missing folder ends the loop and gives an empty list instead of
    // throwing.
    for (fs::directory_iterator it(net, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        std::error_code linkEc;
        if (!fs::exists(dir / "device", linkEc)) continue;   // loopback, bridges, virtual pairs
        NetAdapter adapter;
        adapter.name = dir.filename().string();
        adapter.index = std::atoi(ReadLine(dir / "ifindex").c_str());
        std::string address;
        for (char c : ReadLine(dir / "address"))
            if (c != ':') address.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        // "00:1A:2B:3C:4D:5E" has become "001a2b3c4d5e" and is accepted; longer link-layer
        // addresses leave the field empty.
        if (address.size() == 12 && address.find_first_not_of("0123456789abcdef") == std::string::npos)
            adapter.address = address;
        adapter.wireless = fs::exists(dir / "wireless", linkEc) || fs::exists(dir / "phy80211", linkEc);
        // Resolved to the real device folder, because parent_path() on the unresolved link would
        // name the interface's folder, not the parent device. If this fails, the adapter is still
        // listed, without bus and modalias.
        const fs::path device = fs::canonical(dir / "device", linkEc);
        if (!linkEc) {
            adapter.bus = BusOf(device);
            adapter.modalias = ReadLine(device / "modalias");
            if (adapter.bus == "virtio") {   // a virtual card: the bus of the device it sits on
                adapter.bus = BusOf(device.parent_path());
                if (adapter.modalias.rfind("pci:", 0) != 0) adapter.modalias = ReadLine(device.parent_path() / "modalias");
            }
        }
        adapters.push_back(std::move(adapter));
    }
    // Directory iteration has no defined order, so the promised index order is made here.
    std::sort(adapters.begin(), adapters.end(),
              [](const NetAdapter& a, const NetAdapter& b) { return a.index < b.index; });
    return adapters;
}

}  // namespace platform
