// The recording desktop: records what the host shows, answers from queues.
#include "host/ui/desktop.h"

namespace host {

// Boxes, status texts and shapes are appended to logs in call order, while answers and inputs
// leave their queues front first; only a question uses up an answer.
std::string RecordingDesktop::showBox(const Box& box) {
  boxes.push_back(box);
  if (box.kind != BoxKind::Question) return "OK";
  if (answers.empty()) return "Yes";
  std::string a = std::move(answers.front());
  answers.pop_front();
  return a;
}

void RecordingDesktop::status(const std::string& text) {
  statusLine = text;
  statusLog.push_back(text);
}

void RecordingDesktop::mouseShape(MouseShape shape) { shapes.push_back(shape); }

bool RecordingDesktop::nextInput(Input& input) {
  if (inputs.empty()) return false;
  // Taken off the queue before it runs, so it may queue further inputs itself.
  input = std::move(inputs.front());
  inputs.pop_front();
  return true;
}

}  // namespace host
