// The desktop: everything the host shows to a user goes through this one
// interface, and every user input the host waits for comes from it.
//
// A session owns a reference to its desktop; the desktop owns nothing of the
// session. `RecordingDesktop` is the implementation for tests and
// benchmarks: it records every box in order and answers from a queue. The
// front end (app/) has the others: the terminal and the script mode's
// `ScriptDesktop`.
//
// Threads: one thread per session; sessions share only the Windows routines
// (host/winapi). Everything here is used from its session's thread only.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace host {

enum class BoxKind { Info, Stop, Question, Error };
enum class MouseShape { Arrow, Wait };

struct Box {
  BoxKind kind;
  std::string title;
  std::string text;
  friend bool operator==(const Box&, const Box&) = default;
};

class Session;

// One unit of user input while the host waits (a modal wait, a front end's
// event loop). It runs inside the session's event handling.
using Input = std::function<void(Session&)>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // showBox: shows a modal box and returns the user's answer: "Yes" or "No"
  // for a question, "OK" for the others.
  virtual std::string showBox(const Box& box) = 0;
  // status: the status line now reads `text`.
  virtual void status(const std::string& text) = 0;
  // mouseShape: the pointer takes this shape.
  virtual void mouseShape(MouseShape shape) = 0;
  // repaint: the screen should show the session's current state (called
  // after each event unless screen updates are delayed).
  virtual void repaint(Session& session) = 0;
  // nextInput: the next user input for a modal wait; false when there is
  // none and none will come (the wait then ends with no value).
  virtual bool nextInput(Input& input) = 0;
};

// RecordingDesktop: records boxes and status texts, answers questions from a
// queue ("Yes" when the queue is empty), and feeds modal waits from a queue.
class RecordingDesktop : public Desktop {
 public:
  std::string showBox(const Box& box) override;
  void status(const std::string& text) override;
  void mouseShape(MouseShape shape) override;
  void repaint(Session&) override {}
  bool nextInput(Input& input) override;

  // Test verbs.
  void answer(std::string a) { answers.push_back(std::move(a)); }
  void queueInput(Input in) { inputs.push_back(std::move(in)); }

  std::vector<Box> boxes;              // every box shown, in order
  std::vector<std::string> statusLog;  // every status text, in order
  std::string statusLine;              // the status line now
  std::vector<MouseShape> shapes;      // every pointer change, in order
  std::deque<std::string> answers;
  std::deque<Input> inputs;
};

}  // namespace host
