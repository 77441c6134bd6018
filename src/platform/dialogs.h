// Blocking dialogs: the message dialog of the second start and the file and
// folder choosers the page asks for. They run on the main thread and return
// when the producer has answered.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarrow {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::string ok_label;      // the confirming button
  std::string cancel_label;  // the cancelling button
};

enum class MessageAnswer { Ok, Cancel };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool directory = false;
  bool multiple = false;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual MessageAnswer message(const MessageDialog& dialog) = 0;
  // The chosen paths, or nothing when the producer cancelled.
  virtual std::optional<std::vector<std::string>> open(const FileDialogOptions& options) = 0;
  virtual std::optional<std::string> save(const FileDialogOptions& options) = 0;
  // True for a form with no window to show a chooser in (the page is open in
  // a browser): the page then asks for the path itself, and neither chooser
  // is called.
  virtual bool asks_page() const { return false; }
};

}  // namespace tarrow
