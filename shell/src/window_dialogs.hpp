#pragma once
// The save dialogs of the desktop window: asked for on any thread but the GTK one, shown over
// the window on the GTK thread, and refused once the window is gone.
#include <gtk/gtk.h>

#include <memory>

#include "shell/save_dialog.hpp"

namespace shell {

struct DialogRegistry;

class WindowDialogs {
 public:
  // Dialogs over `parent`, on the GTK thread.
  explicit WindowDialogs(GtkWindow* parent);

  // The dialog for App::set_save_dialog: it shows the chooser over the window and waits for the
  // user's answer; it outlives the window and refuses once it is closed.
  SaveDialog save_dialog() const;

  // On the GTK thread, as the window goes: the dialogs not answered yet, and any asked for
  // later, answer that the window is closed.
  void close();

 private:
  std::shared_ptr<DialogRegistry> registry_;
};

}  // namespace shell
