// The GTK side of the setup window, built as a module that the player loads only when it shows
// the window: GTK and its libraries cost start-up time in every run otherwise.
#include "platform/setup_window_module.h"

#include <gtk/gtk.h>

namespace platform {
namespace {

// Holds the three input widgets so their values can be read back after the dialog's run loop
// returns.
struct DialogState {
    GtkWidget* combo = nullptr;
    GtkWidget* windowed = nullptr;
    GtkWidget* vsync = nullptr;
};

// The picture keeps the control's portrait shape of the original layout (76 x 168 units).
GtkWidget* pictureWidget(const Image* picture) {
    // The portrait box is twice the 76 x 168 layout units.
    constexpr int kWidth = 152, kHeight = 336;
    // A missing or empty picture gets an empty drawing area, so the layout keeps its frame.
    if (!picture || picture->width <= 0 || picture->height <= 0)
        return gtk_drawing_area_new();
    // The pixbuf wraps the RGBA bytes in place with no destroy callback, so the picture must
    // outlive it; the row stride is four bytes a pixel, for example 640 bytes for a 160-pixel row.
    GdkPixbuf* full =
        gdk_pixbuf_new_from_data(picture->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, picture->width,
                                 picture->height, picture->width * 4, nullptr, nullptr);
    // Scaling makes a new pixbuf with its own pixels, so the shared buffer is no longer needed
    // once it exists.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, kWidth, kHeight, GDK_INTERP_BILINEAR);
    GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
    // The image widget holds its own reference to the scaled pixbuf, so both local references can
    // be dropped here.
    g_object_unref(scaled);
    g_object_unref(full);
    return image;
}

// gtk_init_check returns false instead of aborting when no display can be opened.
bool available() {
    return gtk_init_check(nullptr, nullptr);
}

std::optional<SetupChoice> run(const SetupWindowContent& content) {
    // Checked again so that calling run without calling available first still fails quietly when
    // there is no display.
    if (!available())
        return std::nullopt;
    DialogState state;
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), content.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* start = gtk_dialog_add_button(GTK_DIALOG(dialog), "Start Demo", GTK_RESPONSE_OK);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Exit", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_container_add(GTK_CONTAINER(frame), pictureWidget(content.picture));
    gtk_box_pack_start(GTK_BOX(row), frame, FALSE, FALSE, 0);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    state.combo = gtk_combo_box_text_new();
    for (const std::string& mode : content.modes)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(state.combo), mode.c_str());
    // A modeIndex of -1 leaves the list with nothing selected.
    gtk_combo_box_set_active(GTK_COMBO_BOX(state.combo), content.initial.modeIndex);
    state.windowed = gtk_check_button_new_with_label("Windowed");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.windowed), content.initial.windowed);
    state.vsync = gtk_check_button_new_with_label("VSync");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.vsync), content.initial.vsync);
    gtk_box_pack_start(GTK_BOX(column), state.combo, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), state.windowed, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), state.vsync, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row);
    gtk_widget_show_all(dialog);
    // Enter starts the demo at once, as the default button did.
    gtk_widget_grab_focus(start);

    // Blocks until a button is pressed or the window is closed; closing gives a response other
    // than OK.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    SetupChoice choice;
    // The values are read before the dialog is destroyed, because the widgets go with it.
    choice.modeIndex = gtk_combo_box_get_active(GTK_COMBO_BOX(state.combo));
    choice.windowed = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state.windowed));
    choice.vsync = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state.vsync));
    gtk_widget_destroy(dialog);
    // Let the window disappear before the player's own window opens.
    while (gtk_events_pending())
        gtk_main_iteration();
    // Exit, the close box and any other response all give an empty result, even though the choice
    // was read.
    if (response != GTK_RESPONSE_OK)
        return std::nullopt;
    return choice;
}

// The fields are filled in declaration order: available first, then run.
constexpr SetupWindowModule kModule{available, run};

} // namespace
} // namespace platform

// C linkage and default visibility keep this name unmangled and exported, so dlsym can find it
// under kSetupWindowModuleEntry.
extern "C" __attribute__((visibility("default"))) const platform::SetupWindowModule*
tavik_setup_window_module() {
    return &platform::kModule;
}
