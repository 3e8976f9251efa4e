/*
 * Keeps pictures in a map and serves them through two handlers on the web server. Upload either
 * answers whether a picture exists or parses a multipart form and stores its file; Download
 * returns the stored bytes. Both look pictures up through Picture(), which takes m_lock itself and
 * returns a copy. Empty pictures are refused on upload, so an empty string from Picture() means
 * that none is kept.
 */
#include "peer/PictureStore.h"

#include "foundation/strCoding.h"

namespace peer {

namespace {

WebReply Answer(int status, const char* reason, std::string body)
{
    WebReply reply;
    reply.status = status;
    reply.reason = reason;
    reply.body = std::move(body);
    return reply;
}

std::string Query(const WebRequest& request, const std::string& key)
{
    return strCoding::UrlDecode(request.QueryValue(key));
}

}  // namespace

std::map<std::string, std::string> ParseFormFields(const WebRequest& request)
{
    std::map<std::string, std::string> fields;
    const std::string type = request.Header("Content-Type");
    const std::size_t at = type.find("boundary=");
    if (at == std::string::npos)
        return fields;
    // The rest of the header is taken as the boundary, so it has to be the last parameter and
    // unquoted.
    const std::string delimiter = "--" + type.substr(at + 9);
    const std::string& body = request.body;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        std::size_t headStart = pos + delimiter.size();
        if (body.compare(headStart, 2, "--") == 0 || body.compare(headStart, 2, "\r\n") != 0)
            break;   // the closing delimiter, or no part
        headStart += 2;
        const std::size_t headEnd = body.find("\r\n\r\n", headStart);
        if (headEnd == std::string::npos)
            break;
        // The line break before a delimiter belongs to the delimiter, not to the data. With
        // headEnd at 100 and next at 150, the data starts at 104 and is 46 bytes long. A part
        // without a delimiter after it is left out.
        const std::size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string::npos)
            break;
        const std::string head = body.substr(headStart, headEnd - headStart);
        // The leading "; " keeps this from matching inside filename="...".
        std::size_t name = head.find("; name=\"");
        if (name != std::string::npos) {
            name += 8;
            const std::size_t close = head.find('"', name);
            if (close != std::string::npos)
                fields[head.substr(name, close - name)] = body.substr(headEnd + 4, next - headEnd - 4);
        }
        // Skips the line break, so pos stands on the delimiter again, as the loop expects.
        pos = next + 2;
    }
    return fields;
}

bool PictureStore::Start()
{
    m_web.SetHandler("/api/upload.aspx", [this](const WebRequest& request) { return Upload(request); });
    m_web.SetHandler("/api/Download.aspx", [this](const WebRequest& request) { return Download(request); });
    return m_web.Start();
}

std::string PictureStore::Picture(const std::string& flockId, const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_pictures.find({flockId, name});
    return it == m_pictures.end() ? std::string() : it->second;
}

WebReply PictureStore::Upload(const WebRequest& request)
{
    if (request.method != "POST")
        return Answer(405, "Method Not Allowed", "");
    // A name in the query marks an existence check, which is answered without reading the form; a
    // missing picture is still status 200, with "false" as the body.
    if (!request.QueryValue("m").empty())
        return Answer(200, "OK", Picture(Query(request, "gid"), Query(request, "m")).empty() ? "false" : "true");
    auto fields = ParseFormFields(request);
    // Looking up a missing field yields an empty string, so missing and empty fields are both
    // refused below.
    const std::string flockId = fields["groupid"], name = fields["m"], bytes = fields["file1"];
    if (flockId.empty() || name.empty() || bytes.empty())
        return Answer(400, "Bad Request", "false");
    // Taken only here: Picture() above locks the same non-recursive mutex, so calling it with the
    // lock held would deadlock.
    std::lock_guard<std::mutex> guard(m_lock);
    m_pictures[{flockId, name}] = bytes;
    return Answer(200, "OK", "true");
}

WebReply PictureStore::Download(const WebRequest& request) const
{
    std::string bytes = Picture(Query(request, "gid"), Query(request, "m"));
    if (bytes.empty())
        return Answer(404, "Not Found", "");
    WebReply reply = Answer(200, "OK", std::move(bytes));
    reply.headers = {"Content-Type: image/jpeg"};
    return reply;
}

}  // namespace peer
