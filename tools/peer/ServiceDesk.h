// ServiceDesk — the service desk's side of the problem-submission form on a test web server: a report posted
// to the form's path is answered as accepted, {"message":"提交成功","code":0}, whatever it holds. The run
// command's peer serves it beside the picture store, at the path the client uses when formula.ini names none.
//
// Threads: call before the server answers; the server answers on its own threads.
#pragma once

#include <string>

#include "peer/WebServer.h"

namespace peer {

// The form's path when formula.ini's WebServer section gives no API.
constexpr const char* kProblemReportPath = "/DUdideDoz/VltAddQuestion";

void AnswerProblemReports(WebServer& web, const std::string& path = kProblemReportPath);

}  // namespace peer
