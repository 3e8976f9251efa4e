// ShellText — the windows' conversions at the edge between the program's own text (GBK, in records, files
// and on the wire) and the toolkit's (QString): controls show and take QString, everything below them
// speaks GBK. Texts written in the shell's source are UTF-8 literals, turned into GBK with Gbk().
//
// Threads: pure functions, any thread.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "platform/Cp936.h"

namespace shell {

inline QString FromGbk(std::string_view gbk) { return QString::fromStdU16String(platform::GbkToUtf16(gbk)); }
inline std::string ToGbk(const QString& text) { return platform::Utf16ToGbk(text.toStdU16String()); }
// A UTF-8 literal of the source as GBK.
inline std::string Gbk(std::string_view utf8) { return platform::Utf8StdToGbk(utf8); }

}  // namespace shell
