// VLTWindowMessages — the numbers of the window messages by which the chat link, the file transfers and
// the data manager hand results to the windows (WM_USER + 1001 ... WM_USER + 1059). The numbers are the
// program's own and must not change: the windows' dispatchers switch on them. The payload of each (wParam,
// lParam) is given where it is posted; heap payloads are freed by the receiving window.
//
// Threads: constants only.
#pragma once

#include <cstdint>

#include "platform/MessageRouter.h"

enum : uint32_t {
    WM_VLT_LOGIN_RESULT = platform::WM_USER + 1001,          // 0, 128-byte result record (sent)
    WM_VLT_FRIEND_GROUP_LIST = platform::WM_USER + 1002,     // none
    WM_VLT_SYS_GROUP_LIST = platform::WM_USER + 1003,        // none
    WM_VLT_FRIEND_LIST = platform::WM_USER + 1004,           // none
    WM_VLT_FLOCK_LIST = platform::WM_USER + 1005,            // none
    WM_VLT_FACE_SELECTED = platform::WM_USER + 1006,
    WM_VLT_USER_DETAIL_INFO = platform::WM_USER + 1007,      // 0, detail record
    WM_VLT_CALENDAR_SELECT = platform::WM_USER + 1008,
    WM_VLT_FLOCK_INFO = platform::WM_USER + 1009,            // 0, FLOCK_DETAIL_INFO
    WM_VLT_FLOCK_USER_LIST = platform::WM_USER + 1010,       // 0, 128-byte text holding the flock id
    WM_VLT_SEARCH_RESULT = platform::WM_USER + 1011,         // none
    WM_VLT_FLOCK_REMOVED = platform::WM_USER + 1012,         // 0, 16-byte flock id text
    WM_VLT_WARNING = platform::WM_USER + 1013,               // 0, 256-byte text
    WM_VLT_FLOCK_CREATED = platform::WM_USER + 1014,         // 0, 16-byte flock id text
    WM_VLT_TRANS_FILE_REQ = platform::WM_USER + 1015,
    WM_VLT_TRANS_FILE_RSP = platform::WM_USER + 1016,
    WM_VLT_TRANS_FILE_CONNECT_RSP = platform::WM_USER + 1017,
    WM_VLT_RECV_MESSAGE = platform::WM_USER + 1018,          // CHAT_FLAG_INFO*, CVLTChatHistoryInfo*
    WM_VLT_LOGIN_TRAY = platform::WM_USER + 1019,
    WM_VLT_MAIN_TRAY = platform::WM_USER + 1020,
    WM_VLT_KICKED_OFFLINE = platform::WM_USER + 1021,
    WM_VLT_UPDATE_VERSION = platform::WM_USER + 1023,
    WM_VLT_UPDATE_QUIT = platform::WM_USER + 1024,
    WM_VLT_INPUT_STATE = platform::WM_USER + 1025,
    WM_VLT_ADD_FRIEND_REQ = platform::WM_USER + 1026,
    WM_VLT_ADD_FRIEND_RSP = platform::WM_USER + 1027,
    WM_VLT_DEL_FRIEND_NOTICE = platform::WM_USER + 1028,
    WM_VLT_JOIN_FLOCK_REQ = platform::WM_USER + 1029,
    WM_VLT_JOIN_FLOCK_RSP = platform::WM_USER + 1030,
    WM_VLT_TRANS_FILE_CONNECT_REQ = platform::WM_USER + 1031,
    WM_VLT_OLD_TRANS_FILE_REQ = platform::WM_USER + 1033,
    WM_VLT_OLD_TRANS_FILE_RSP = platform::WM_USER + 1034,
    WM_VLT_OLD_TRANS_FILE_PAGE = platform::WM_USER + 1035,
    WM_VLT_OLD_TRANS_FILE_CANCEL = platform::WM_USER + 1036,
    WM_VLT_OLD_TRANS_FILE_LINK = platform::WM_USER + 1042,
    WM_VLT_OLD_TRANS_FILE_LINK_RSP = platform::WM_USER + 1043,
    WM_VLT_PICTURE_RECEIVED = platform::WM_USER + 1044,
    WM_VLT_UPLOAD_PICTURE_REQ = platform::WM_USER + 1045,
    WM_VLT_FRIEND_TREE_REFRESH = platform::WM_USER + 1046,
    WM_VLT_UPLOAD_ERROR_MSG = platform::WM_USER + 1048,
    WM_VLT_FILE_TASK_UPDATE = platform::WM_USER + 1049,
    WM_VLT_USER_STATE_CHANGE = platform::WM_USER + 1050,     // 0, USER_STATE_CHANGE (sent)
    WM_VLT_UNHANDLED_NOTICE = platform::WM_USER + 1051,
    WM_VLT_FLOCK_FILE_SHARED = platform::WM_USER + 1052,
    WM_VLT_FLOCK_ALBUM_UPLOADED = platform::WM_USER + 1053,
    WM_VLT_MSG_RECEIPT_TIMEOUT = platform::WM_USER + 1055,
    WM_VLT_FLOCK_BAN_USER = platform::WM_USER + 1057,        // 12-byte flock id text, BAN_USER_INFO
    WM_VLT_USER_CHAT_BULLETIN = platform::WM_USER + 1058,
    WM_VLT_USER_PRODUCT_INFO = platform::WM_USER + 1059,
};
