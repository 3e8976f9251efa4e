// VLTPictureRecords — the records of pictures that travel apart from their message: a queued download
// of a flock picture (in-process) and the body of MSG_UPLOAD_PICTURE_REQ, by which a receiver asks the
// sending friend's client for a picture (60 bytes on the wire).
#pragma once

#include <cstdint>

#pragma pack(push, 1)

// One picture waiting for the picture-download thread; owned by the download queue.
struct DOWNLOAD_PIC_REQ {
    char     szFlockID[12];     // at most 11 characters, zero-terminated
    char     szPicName[33];     // the cache name, 32 characters, zero-terminated
    uint32_t nFailTimes;        // failed downloads so far
};
static_assert(sizeof(DOWNLOAD_PIC_REQ) == 49, "DOWNLOAD_PIC_REQ is 49 bytes");

// MSG_UPLOAD_PICTURE_REQ: the own account, the account of the message's sender, a sequence number and
// the picture's cache name. The name fills its 32 bytes without a terminator: read it bounded.
struct UPLOAD_PICTURE_REQ {
    char    szUserID[12];       // own account, at most 11 characters
    char    szSenderID[12];     // sender of the message that names the picture
    int32_t nSequence;          // little-endian
    char    szPicName[32];
};
static_assert(sizeof(UPLOAD_PICTURE_REQ) == 60, "UPLOAD_PICTURE_REQ is 60 bytes on the wire");

#pragma pack(pop)
