/*
 * Asks a question on standard error and reads the answer from standard input, falling back to
 * Cancel.
 */
#include "platform/linux/headless_facilities.h"

#include <unistd.h>

#include <iostream>
#include <string>

namespace tarrow {

MessageAnswer TerminalDialogs::message(const MessageDialog& dialog) {
  std::cerr << "\n" << dialog.title << "\n\n" << dialog.message << "\n\n";
  if (!isatty(STDIN_FILENO)) {
    std::cerr << "(no terminal to ask: choosing \"" << dialog.cancel_label << "\")\n";
    return MessageAnswer::Cancel;
  }
  std::cerr << "[1] " << dialog.ok_label << "   [2] " << dialog.cancel_label << "\n> " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return MessageAnswer::Cancel;
  // Only "1" or the exact text of the OK button accepts; an empty line or anything else cancels.
  return line == "1" || line == dialog.ok_label ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

}  // namespace tarrow
