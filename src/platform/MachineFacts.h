// MachineFacts — the raw facts about this machine that the program's fingerprint is made of: a text from
// the firmware area (the BIOS date or version the firmware keeps below 1 MiB), the serial of the root file
// system, and the network adapters with their hardware addresses and the bus they sit on.
//
// The firmware area is read from the memory device (/dev/mem from 0xF0000, 0xFFFF bytes), which only root
// may read; a normal user is refused and the text stays empty. The serial is the file-system id that
// statvfs gives (derived from the file system's UUID, stable across restarts). Adapters come from sysfs:
// only interfaces backed by a device (no loopback, bridges or virtual pairs), in interface-index order.
//
// The roots (device path, sysfs folder) are parameters so that tests read fixture files instead.
// Threads: any; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The size and physical start of the firmware area that is scanned.
constexpr std::size_t kFirmwareAreaSize = 0xFFFF;
constexpr std::size_t kFirmwareAreaStart = 0xF0000;

// The firmware text in a view of the firmware area (view offsets, not physical ones): the text at 0xEC71 with
// '/' at positions 2 and 5 (a date), else the text at 0xF478 with '-' at 2, else the first of the texts at
// 0x6577, 0x7196 and 0x7550 with '.' at 7 and 11. A candidate is the bytes up to the first zero (at most
// 127, and inside the view), all printable ASCII (32..126), at least one. "" when none is accepted.
std::string FindBiosText(const uint8_t* view, std::size_t size);

// Reads the firmware area from the memory device into `out` (kFirmwareAreaSize bytes). False when the device
// cannot be opened or read whole (the file is closed on every path).
bool ReadFirmwareArea(std::vector<uint8_t>& out, const std::string& device = "/dev/mem");

// The serial of the file system that holds `path`: the low 32 bits of its id as lower-case hex without
// leading zeros ("%x"); "" when it cannot be read.
std::string VolumeSerial(const std::string& path = "/");

struct NetAdapter {
    std::string name;      // interface name ("eth0")
    int index = 0;         // interface index
    std::string address;   // current hardware address, 12 lower-case hex digits ("" when not 6 bytes)
    std::string bus;       // the device's bus ("pci", "usb", ...); a virtio device reports its parent's bus
    std::string modalias;  // the device's modalias ("pci:v00008086d...")
    bool wireless = false; // a wireless LAN interface
};

// The adapters under `sysRoot`/class/net that are backed by a device, in index order.
std::vector<NetAdapter> ListNetAdapters(const std::string& sysRoot = "/sys");

}  // namespace platform
