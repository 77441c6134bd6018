/*
 * Shows GTK's message box and file choosers and turns their answers into plain values. Each call
 * builds its dialog, runs it in a nested main loop until the user answers, copies the result out
 * and then releases the dialog, so no state is kept between calls. Other events and posted tasks
 * go on being handled while a dialog is open.
 */
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

namespace tarrow {
namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: return GTK_MESSAGE_INFO;
  }
  // Reached only by a value outside the enumeration; the switch covers each named kind.
  return GTK_MESSAGE_INFO;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without the dot: "wav" becomes the pattern "*.wav", while ".wav" would give
    // "*..wav".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    // The chooser takes over the new filter, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

class GtkDialogs final : public Dialogs {
 public:
  MessageAnswer message(const MessageDialog& d) override {
    // The text goes in through "%s" so that a percent sign in it is not read as a format. No stock
    // buttons are used because both labels come from the caller.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(d.kind), GTK_BUTTONS_NONE, "%s",
                                               d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog or pressing Escape gives another response code, which counts as Cancel.
    return response == GTK_RESPONSE_ACCEPT ? MessageAnswer::Ok : MessageAnswer::Cancel;
  }

  std::optional<std::vector<std::string>> open(const FileDialogOptions& o) override {
    const auto action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(o.title ? o.title->c_str() : nullptr, nullptr, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, o.multiple);
    if (o.default_path) gtk_file_chooser_set_current_folder(chooser, o.default_path->c_str());
    add_filters(chooser, o.filters);
    std::optional<std::vector<std::string>> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
      // An accepted dialog yields a list and a cancelled one leaves nullopt, so the two stay
      // distinct.
      chosen.emplace();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f; f = f->next) {
        chosen->push_back(static_cast<char*>(f->data));
        // The caller owns each name as well as the list: the names are freed here, and
        // g_slist_free below frees just the nodes.
        g_free(f->data);
      }
      g_slist_free(files);
    }
    // A native chooser is a plain object and no widget, so it is released by unref rather than
    // gtk_widget_destroy.
    g_object_unref(native);
    return chosen;
  }

  std::optional<std::string> save(const FileDialogOptions& o) override {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(o.title ? o.title->c_str() : nullptr, nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (o.default_path) {
      // Here the default path names a file, not a folder as in open(): "/music/take.wav" opens
      // /music with take.wav filled in, and a bare "take.wav" sets the name alone.
      const std::filesystem::path p(*o.default_path);
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
    add_filters(chooser, o.filters);
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
      // A null name leaves the answer empty, the same as a cancel.
      if (char* name = gtk_file_chooser_get_filename(chooser)) {
        chosen = name;
        g_free(name);
      }
    }
    g_object_unref(native);
    return chosen;
  }
};

}  // namespace

std::shared_ptr<Dialogs> gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace tarrow
