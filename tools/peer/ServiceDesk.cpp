/*
 * Registers a fixed JSON success body as the path's standing reply, which a queued reply for that
 * path precedes.
 */
#include "peer/ServiceDesk.h"

namespace peer {

void AnswerProblemReports(WebServer& web, const std::string& path)
{
    WebReply accepted;
    accepted.headers = {"Content-Type: application/json; charset=utf-8"};
    accepted.body = "{\"message\":\"\xE6\x8F\x90\xE4\xBA\xA4\xE6\x88\x90\xE5\x8A\x9F\",\"code\":0}";   // 提交成功
    web.SetReply(path, accepted);
}

}  // namespace peer
