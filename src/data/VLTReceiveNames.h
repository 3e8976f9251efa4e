// VLTReceiveNames — the names a file receive writes under: its part files beside the target, the unique
// names of received files, and the step that gives a whole, checked file its name.
//
// A receive writes "<target>.part<index>" (the newer protocol one per part, at most kMaxReceiveParts; the
// older one its whole file as part 0) and holds the target's name by its first part until the file is whole.
// The unique-name rule counts a name up before its extension: a.txt, a(1).txt, a(2).txt ...; readme,
// readme(1) ... A name is taken by a file, or by the first part of a receive under way.
//
// Paths are the program's (GBK). Threads: any (the names are decided by the system's own refusal of a taken
// name, never by a look before the step alone).
#pragma once

#include <string>
#include <string_view>

namespace vlt {

// The newer protocol cuts a file into at most five parts (indices 0 to 4).
constexpr int kMaxReceiveParts = 5;

std::string ReceivePartPath(const std::string& target, int index);
// True when the path has the form of a part a receive writes: absolute, no empty, "." or ".." component,
// its last component "<name>.part<index>" with a part index and a name before it.
bool IsReceivePartPath(std::string_view path);

// The name after `name` when the search stands at count n (0 for the name as offered).
std::string NextUniqueName(const std::string& name, int n);
// The path in the folder, from `name` on by the rule, that no file or receive has. `reserve`: the name is
// taken here by making its first part (empty), so a second receive chosen before the first is written gets
// the next one.
std::string GetUniqueFilePath(const std::string& folder, const std::string& name, bool reserve);

// The target a receive about to write under `target` writes under. Unless `held` (its first part is this
// receive's already, made when the user chose the name), the first part is made here: a first part that
// stands there already is another receive's (or the bytes one kept), and this receive takes the next free
// name by the rule instead, so the part files of two receives are never the same files. `held` becomes true
// when the name now is this receive's by its first part and nothing has it (it was free, or the next one).
std::string ClaimReceiveTarget(const std::string& target, bool& held);

// The whole, checked file of a receive (`part`) takes its name: the path it now has, empty when it could not
// be renamed. `heldName`: the target was free when the receive was accepted and its first part held the name;
// a file that has taken the name since is left alone and the file gets the next free name by the rule. Else
// the target is one the user chose to replace (or a file the program keeps, such as a picture under its own
// name), and the received file takes its place.
std::string TakeReceivedFileName(const std::string& part, const std::string& target, bool heldName);

}  // namespace vlt
