// Profile — the INI "profile" functions the configuration files are read and written with
// (VLTClient.ini, users/<id>/config.ini, formula.ini), keeping the behaviour the stored files rely on:
//
// - A missing file or section reads as the defaults; the file is created on the first write.
// - Section and key names compare case-insensitively (ASCII letters only; the second byte of a GBK character
//   is never folded). The first occurrence of a duplicate section or key wins on read and is the one
//   replaced on write.
// - Values are trimmed of blanks; a value in matching quotes loses them; a read is cut to (size - 1) bytes,
//   never in the middle of a GBK character. A key present with an empty value reads as "".
// - Integers: optional blanks, optional sign, decimal digits up to the first other character; a missing or
//   empty key gives the default, a non-numeric value 0; arithmetic wraps at 32 bits as the system's does.
// - A write replaces the key in place or appends it at the end of its section; a new section goes at the end
//   of the file. A null value deletes the key, a null key deletes the section (every occurrence, so that
//   no older duplicate becomes visible). Other lines and comments stay; lines end in CR LF; values are raw
//   bytes (GBK). A value is cut at its first CR or LF, so no value can add lines of its own; a section or key
//   name holding CR, LF, '=' or ']' is refused.
// - Each write reads the file, changes it in memory, writes a temporary file beside it (mode 0600: these
//   files hold remembered passwords) and renames it over the old one, so a crash leaves either the old or the
//   new file, never a half-written one. A write that changes nothing leaves the file alone.
//
// Paths are the program's GBK text (converted to UTF-8 at the system call, like every file name).
//
// Threads: any. One process-wide lock per file path serialises the reads and writes of that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Copies the value (or def, nullptr meaning "") into out, cut to size - 1 bytes and terminated; returns the
// number of bytes copied. size 0 copies nothing.
std::size_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                                    std::size_t size, const std::string& path);

// The same as a string of at most maxLen bytes.
std::string GetPrivateProfileText(const char* section, const char* key, const char* def, std::size_t maxLen,
                                  const std::string& path);

int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& path);

// The names of every section in file order (duplicates once, as first written); empty for a missing file.
std::vector<std::string> GetPrivateProfileSectionNames(const std::string& path);

// How many of the numbered sections name(first), name(first + 1), ... stand in the file one after another,
// at most `declared` (a count the file itself gives) and at most `limit`. A count read from a file drives its
// loop only through this, so a damaged one (2000000000, a wrapped negative value) stops at the first missing
// section.
int CountNumberedSections(const std::string& path, int declared, int limit, const std::function<std::string(int)>& name,
                          int first = 1);

// key nullptr deletes the section, value nullptr deletes the key. False when the file cannot be written
// (its folder missing, no permission, disk full) or a name is not acceptable.
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const std::string& path);

// Test hook: called after the first half of a rewritten file has reached its temporary file, before the rest
// is written and the file is renamed into place (a test ends the process there to act out a crash).
void SetProfileWriteHookForTest(void (*hook)());

}  // namespace platform
