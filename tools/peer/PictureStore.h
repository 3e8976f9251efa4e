// PictureStore — the web store of flock pictures, on a test web server (127.0.0.1, a free port), as the
// client's picture transfer speaks to it:
//   POST /api/upload.aspx?m=NAME&gid=FLOCK&uid=...   existence check: "true" when the flock's picture is kept,
//                                                     else "false";
//   POST /api/upload.aspx with the multipart form     upload: the form's file1 kept under its groupid and m,
//                                                     answered "true"; a form without them is answered 400;
//   GET  /api/Download.aspx?...&m=NAME&gid=FLOCK      the kept picture, else 404.
// Pictures are kept in memory for the store's life; the key of a request is not checked.
//
// Threads: Start/Stop on the owner's thread; the rest from any thread (the server answers on its own).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "peer/WebServer.h"

namespace peer {

class PictureStore {
public:
    PictureStore() = default;
    PictureStore(const PictureStore&) = delete;
    PictureStore& operator=(const PictureStore&) = delete;

    bool Start();
    void Stop() { m_web.Stop(); }
    uint16_t Port() const { return m_web.Port(); }
    std::string HostPort() const { return m_web.HostPort(); }
    // The web server under it: its requests, and replies scripted ahead of the store's own.
    WebServer& Web() { return m_web; }

    // The picture kept for a flock under a name, or "" when there is none.
    std::string Picture(const std::string& flockId, const std::string& name) const;

private:
    WebReply Upload(const WebRequest& request);
    WebReply Download(const WebRequest& request) const;

    WebServer m_web;
    mutable std::mutex m_lock;
    std::map<std::pair<std::string, std::string>, std::string> m_pictures;   // (flock id, name) -> bytes
};

// The fields of a multipart/form-data body by name (a field named twice keeps its last value).
std::map<std::string, std::string> ParseFormFields(const WebRequest& request);

}  // namespace peer
