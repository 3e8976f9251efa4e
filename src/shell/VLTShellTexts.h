// VLTShellTexts — GBK texts of the main window's message handling, kept as byte escapes; the UTF-8
// original follows each one. Texts with printf conversions are macros, so every format stays a literal.
//
// Threads: constants only.
#pragma once

namespace vlt::texts {

inline constexpr const char* kErrorMsgMark = "\xA1\xBE" "ERROR MSG\xA1\xBF";   // 【ERROR MSG】
inline constexpr const char* kAutoReplyMark = "\xA1\xBE\xD7\xD4\xB6\xAF\xBB\xD8\xB8\xB4\xCF\xFB\xCF\xA2\xA1\xBF";   // 【自动回复消息】
#define VLT_TEXT_AUTO_REPLY "[bs%03d]\xA1\xBE\xD7\xD4\xB6\xAF\xBB\xD8\xB8\xB4\xCF\xFB\xCF\xA2\xA1\xBF%s"   // [bs%03d]【自动回复消息】%s
inline constexpr const char* kMentionEveryone = "\xCB\xF9\xD3\xD0\xC8\xCB";   // 所有人
// 取消托盘图标闪动 + the number of the place that stops the flashing (111 shown, 333/444/555 the unread
// list, 666 nothing to show).
#define VLT_TEXT_STOP_FLASH(n) "\xC8\xA1\xCF\xFB\xCD\xD0\xC5\xCC\xCD\xBC\xB1\xEA\xC9\xC1\xB6\xAF " #n
// 托盘图标闪动 + the number of the place that starts it.
#define VLT_TEXT_START_FLASH(n) "\xCD\xD0\xC5\xCC\xCD\xBC\xB1\xEA\xC9\xC1\xB6\xAF" #n

}  // namespace vlt::texts
