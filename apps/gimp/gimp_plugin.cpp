// maskkit for GIMP 2.10: a GIMP plug-in that is a host of the filter interface. At every start
// of GIMP it looks for the family's filter libraries where the host program looks for them and
// registers one procedure per library (plug-in-maskkit-overlay, ...) under Filters → maskkit, so
// any filter found is offered. Running one reads the active drawable's pixels inside the
// selection's bounds from its GEGL buffer, hands them to the filter through the host driver as a
// document (alpha as the first extra plane, the selection as the mask), and writes the result to
// the shadow buffer, merged in one undo step. The second image lives in the same preferences
// folder as the host program's, so a mark stored here overlays from the command line and back.
// A filter with settings gets one procedure parameter per setting (a number, or the index of a
// choice); an interactive run shows a dialog for them with a preview that runs the filter on the
// part of the drawable it shows, a last-values run uses the last run's values, and the values
// reach the filter as the host program's --set hands them over.
//
// Precisions: 8-bit and 16-bit integer drawables go to the filter as 8-bit and 16-bit documents;
// 32-bit integer and floating-point drawables are read by GEGL as 16-bit samples, and a sample
// the filter leaves alone keeps its own value. Indexed drawables are refused.
//
// Cancel: GIMP's cancel sends the plug-in its quit message and then ends it; the filter's abort
// poll looks at the channel the message arrives on, so the filter stops at its next poll.
//
// Relies on libgimp and GEGL/babl, on the GIMP-free part in gimp_bridge.h, and on the host layer
// (src/hostkit) for the plug-in folders, the preferences folder and the sentences.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gimp_bridge.h"
#include "hostkit/plugins.h"
#include "hostkit/preferences.h"
#include "hostkit/sentences.h"

namespace {

constexpr int32_t kBandRows = 64;  // rows moved between GEGL and the picture at a time

int gReadFd = -1;              // the channel GIMP writes to this plug-in on
std::string gProgramPath;      // argv[0], for the plug-in folders

std::vector<GimpFilter> Filters() { return FindGimpFilters(PluginFolders(gProgramPath, std::string())); }

const GimpParamDef kArgs[] = {
    {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
     const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }")},
    {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
    {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
};

// The procedure's parameters: run mode, image, drawable, then one per setting of the filter.
struct ProcedureArgs {
  std::vector<std::string> names, descriptions;
  std::vector<GimpParamDef> defs;
};

// "padding (0 mirror, 1 zero; default 0): fill up to ..." or "k (0 to 1000; default 0.001): ...".
std::string DescribeSetting(const GimpSetting& s) {
  std::string range;
  if (s.kind == kGimpSettingChoice) {
    for (size_t i = 0; i < s.choices.size(); ++i) range += (i ? ", " : "") + std::to_string(i) + " " + s.choices[i];
  } else {
    range = ShortFloatText(s.minimum) + " to " + ShortFloatText(s.maximum);
  }
  return s.name + " (" + range + "; default " + ShortFloatText(s.defaultValue) + "): " + s.help;
}

void ArgsFor(const std::vector<GimpSetting>& settings, ProcedureArgs* args) {
  for (const auto& s : settings) {
    args->names.push_back(s.name);
    args->descriptions.push_back(DescribeSetting(s));
  }
  args->defs.assign(kArgs, kArgs + G_N_ELEMENTS(kArgs));
  for (size_t i = 0; i < settings.size(); ++i)
    args->defs.push_back(GimpParamDef{settings[i].kind == kGimpSettingReal ? GIMP_PDB_FLOAT : GIMP_PDB_INT32,
                                      const_cast<gchar*>(args->names[i].c_str()),
                                      const_cast<gchar*>(args->descriptions[i].c_str())});
}

// Registers one procedure per filter library found. Called at every start of GIMP, so a
// library added since is registered too.
void Init() {
  for (const auto& f : Filters()) {
    HostPlugin plugin{};
    if (HostLoadPlugin(f.path.c_str(), &plugin) != noErr) continue;
    const PluginProperties* p = plugin.properties;
    const std::vector<GimpSetting> settings = FilterSettingsOf(&plugin);
    ProcedureArgs args;
    ArgsFor(settings, &args);
    const std::string label = std::string(p->name) + (settings.empty() ? "" : "...");
    const std::string types = GimpImageTypesOf(p->supportedModes);
    const std::string blurb = FilterPurposeOf(p->operationCode, std::string(p->name)) + " (maskkit filter '" +
                              f.name + "')";
    const std::string help =
        std::string("Runs the maskkit filter '") + f.name + "' (" + p->name +
        ") on the drawable, inside the selection. The second image lives in the maskkit preferences "
        "folder ($XDG_CONFIG_HOME/maskkit/Preferences), shared with the maskkit program. Filter library: " +
        f.path;
    const std::string menu = std::string("<Image>/Filters/") + (p->category && *p->category ? p->category : "maskkit");
    if (!types.empty()) {
      gimp_install_procedure(f.procedure.c_str(), blurb.c_str(), help.c_str(), "maskkit", "maskkit", p->version,
                             label.c_str(), types.c_str(), GIMP_PLUGIN, gint(args.defs.size()), 0, args.defs.data(),
                             nullptr);
      gimp_plugin_menu_register(f.procedure.c_str(), menu.c_str());
    }
    HostUnloadPlugin(&plugin);
  }
}

// Everything is registered at start-up (Init), so that the filters found then are the ones offered;
// the query step, run when GIMP first meets the plug-in, has nothing to add.
void Query() {}

// ---- the run ------------------------------------------------------------------------------------
struct Progress {
  int lastPercent;
};

void ShowProgress(void* context, double fraction) {
  auto* p = static_cast<Progress*>(context);
  const int percent = int(fraction * 100.0);
  if (percent == p->lastPercent) return;
  p->lastPercent = percent;
  gimp_progress_update(fraction);
}

uint8_t GimpCancelled(void*) { return HostChannelSpeaks(gReadFd) ? 1 : 0; }

// The drawable's layout as the filter interface sees it.
struct DrawableLayout {
  int32_t width, height;     // the drawable
  int32_t colourPlanes;      // 1 grey, 3 RGB
  int32_t extraPlanes;       // 1 with alpha
  int bits;                  // 8 or 16 (the document's samples)
  const Babl* native;        // the drawable's own format
  const Babl* work;          // GIMP samples of `bits` in the same model (native for 8 and 16 bits)
  bool sameAsNative;         // work is the native format
  bool linear;               // the image's precision is linear light
  int32_t nativeSampleBytes; // bytes of one sample in the native format
};

bool IsLinear(GimpPrecision precision) {
  return precision == GIMP_PRECISION_U8_LINEAR || precision == GIMP_PRECISION_U16_LINEAR ||
         precision == GIMP_PRECISION_U32_LINEAR || precision == GIMP_PRECISION_HALF_LINEAR ||
         precision == GIMP_PRECISION_FLOAT_LINEAR || precision == GIMP_PRECISION_DOUBLE_LINEAR;
}

// The work format for a drawable of another precision: 16-bit integer samples of its model.
const Babl* WorkFormatFor(bool linear, bool rgb, bool alpha, const Babl* native) {
  std::string name = rgb ? (linear ? "RGB" : "R'G'B'") : (linear ? "Y" : "Y'");
  if (alpha) name += "A";
  name += " u16";
  return babl_format_with_space(name.c_str(), native);
}

bool LayoutOf(gint32 image, gint32 drawable, DrawableLayout* layout, std::string* why) {
  if (gimp_drawable_is_indexed(drawable)) {
    *why = "maskkit filters work on RGB and grayscale images; convert this one with Image → Mode first";
    return false;
  }
  layout->width = gimp_drawable_width(drawable);
  layout->height = gimp_drawable_height(drawable);
  if (layout->width > 32767 || layout->height > 32767) {
    *why = "the drawable is larger than 32767 pixels on a side, more than the filter interface takes";
    return false;
  }
  const bool rgb = gimp_drawable_is_rgb(drawable);
  const bool alpha = gimp_drawable_has_alpha(drawable);
  layout->colourPlanes = rgb ? 3 : 1;
  layout->extraPlanes = alpha ? 1 : 0;
  layout->native = gimp_drawable_get_format(drawable);
  const int components = babl_format_get_n_components(layout->native);
  if (components != layout->colourPlanes + layout->extraPlanes) {
    *why = std::string("the drawable's pixel format ") + babl_get_name(layout->native) + " is not one maskkit knows";
    return false;
  }
  layout->nativeSampleBytes = babl_format_get_bytes_per_pixel(layout->native) / components;
  const GimpPrecision precision = gimp_image_get_precision(image);
  layout->linear = IsLinear(precision);
  if (precision == GIMP_PRECISION_U8_LINEAR || precision == GIMP_PRECISION_U8_GAMMA) {
    layout->bits = 8;
    layout->work = layout->native;
  } else if (precision == GIMP_PRECISION_U16_LINEAR || precision == GIMP_PRECISION_U16_GAMMA) {
    layout->bits = 16;
    layout->work = layout->native;
  } else {
    layout->bits = 16;
    layout->work = WorkFormatFor(layout->linear, rgb, alpha, layout->native);
  }
  layout->sameAsNative = layout->work == layout->native;
  return true;
}

Picture PictureFor(const DrawableLayout& l) {
  Picture picture;
  picture.width = l.width;
  picture.height = l.height;
  picture.mode = l.colourPlanes == 3 ? kImageRGB : kImageGrey;
  picture.bits = int16_t(l.bits);
  picture.colourPlanes = int16_t(l.colourPlanes);
  picture.extraPlanes = int16_t(l.extraPlanes);
  picture.pixels.assign(picture.RowBytes() * size_t(picture.height), 0);
  return picture;
}

// Reads the bounds of the drawable (x, y, w, h) into the picture, band by band.
void ReadDrawable(GeglBuffer* buffer, const DrawableLayout& l, int x, int y, int w, int h, Picture* picture) {
  const int32_t planes = l.colourPlanes + l.extraPlanes;
  const size_t bandSamples = size_t(w) * size_t(planes) * size_t(kBandRows);
  std::vector<uint8_t> band(bandSamples * size_t(l.bits / 8));
  const size_t pictureRow = picture->RowBytes();
  const size_t rowSamples = size_t(w) * size_t(planes);
  const size_t sampleBytes = size_t(l.bits / 8);
  for (int top = y; top < y + h; top += kBandRows) {
    const int rows = std::min(kBandRows, y + h - top);
    const GeglRectangle r = {x, top, w, rows};
    gegl_buffer_get(buffer, &r, 1.0, l.work, band.data(), int(rowSamples * sampleBytes), GEGL_ABYSS_NONE);
    for (int row = 0; row < rows; ++row)
      GimpSamplesToFilter(band.data() + size_t(row) * rowSamples * sampleBytes, l.bits, rowSamples,
                          picture->pixels.data() + size_t(top + row) * pictureRow +
                              size_t(x) * size_t(planes) * sampleBytes);
  }
}

// Writes the filter's rows of the bounds into the shadow buffer, band by band, each sample
// either the drawable's own (where the filter left it alone) or the blended result.
void WriteDrawable(GeglBuffer* source, GeglBuffer* shadow, const DrawableLayout& l, int x, int y, int w, int h,
                   const Picture& picture, const std::vector<uint8_t>& mask) {
  const int32_t planes = l.colourPlanes + l.extraPlanes;
  const size_t rowSamples = size_t(w) * size_t(planes);
  const size_t sampleBytes = size_t(l.bits / 8);
  std::vector<uint8_t> original(rowSamples * size_t(kBandRows) * sampleBytes);
  std::vector<uint8_t> out(original.size());
  std::vector<uint8_t> changed(rowSamples * size_t(kBandRows));
  std::vector<uint8_t> native, nativeOut;
  if (!l.sameAsNative) {
    native.resize(rowSamples * size_t(kBandRows) * size_t(l.nativeSampleBytes));
    nativeOut.resize(native.size());
  }
  const size_t pictureRow = picture.RowBytes();
  for (int top = y; top < y + h; top += kBandRows) {
    const int rows = std::min(kBandRows, y + h - top);
    const GeglRectangle r = {x, top, w, rows};
    const size_t samples = rowSamples * size_t(rows);
    if (l.sameAsNative) {
      gegl_buffer_get(source, &r, 1.0, l.native, original.data(), int(rowSamples * sampleBytes), GEGL_ABYSS_NONE);
    } else {
      gegl_buffer_get(source, &r, 1.0, l.native, native.data(), int(rowSamples * size_t(l.nativeSampleBytes)),
                      GEGL_ABYSS_NONE);
      babl_process(babl_fish(l.native, l.work), native.data(), original.data(), long(size_t(w) * size_t(rows)));
    }
    const uint8_t* result = picture.pixels.data() + size_t(top) * pictureRow + size_t(x) * size_t(planes) * sampleBytes;
    const uint8_t* maskRows = mask.empty() ? nullptr : mask.data() + size_t(top) * size_t(l.width) + size_t(x);
    GimpBandFromFilter(original.data(), result, int32_t(pictureRow), maskRows, l.width, l.bits, planes, w, rows,
                       out.data(), changed.data());
    if (l.sameAsNative) {
      gegl_buffer_set(shadow, &r, 0, l.native, out.data(), int(rowSamples * sampleBytes));
      continue;
    }
    // Other precisions: the changed samples converted back, every other one the drawable's own.
    babl_process(babl_fish(l.work, l.native), out.data(), nativeOut.data(), long(size_t(w) * size_t(rows)));
    const size_t nb = size_t(l.nativeSampleBytes);
    for (size_t i = 0; i < samples; ++i)
      if (!changed[i]) std::memcpy(nativeOut.data() + i * nb, native.data() + i * nb, nb);
    gegl_buffer_set(shadow, &r, 0, l.native, nativeOut.data(), int(rowSamples * nb));
  }
}

// Reads the selection's values over the bounds into a mask of the drawable's size: the bytes of
// an 8-bit selection as they are (the values GIMP shows for it), a deeper one scaled to 0..255 in
// its own tone curve.
std::vector<uint8_t> ReadSelection(gint32 image, gint32 drawable, const DrawableLayout& l, int x, int y, int w,
                                   int h, bool linear) {
  std::vector<uint8_t> mask(size_t(l.width) * size_t(l.height), 0);
  gint offX = 0, offY = 0;
  gimp_drawable_offsets(drawable, &offX, &offY);
  const gint32 channel = gimp_image_get_selection(image);
  const Babl* own = gimp_drawable_get_format(channel);
  const Babl* format = babl_format_get_bytes_per_pixel(own) == 1 ? own : babl_format(linear ? "Y u8" : "Y' u8");
  GeglBuffer* selection = gimp_drawable_get_buffer(channel);
  const GeglRectangle r = {x + offX, y + offY, w, h};
  gegl_buffer_get(selection, &r, 1.0, format, mask.data() + size_t(y) * size_t(l.width) + size_t(x), l.width,
                  GEGL_ABYSS_NONE);
  g_object_unref(selection);
  return mask;
}

// ---- settings ------------------------------------------------------------------------------------
// The dialog of an interactive run, in GIMP's usual form: the filter's title, one line on what it
// does, a preview of the drawable with the filter run on what it shows, and a row per setting
// (a slider with an entry for a number, logarithmic for a wide range; radio buttons for the
// choices), each with a readable label and the setting's help as its tooltip.

// What the preview needs: the run's plug-in and the drawable, and a preferences folder of its
// own holding a copy of the stored second image, so that what a preview run writes (its run
// preferences, a results log) never reaches the user's folder.
struct PreviewState {
  HostPlugin* plugin;
  const GimpFilter* filter;
  gint32 drawable;
  const DrawableLayout* layout;
  std::string folder;             // the preview's preferences folder ("" when none could be made)
  const std::vector<double>* values;
  GtkWidget* preview;             // the GimpDrawablePreview
  GtkWidget* status;              // says why the preview shows the drawable unfiltered
};

// One number row: the slider's position and the entry's value kept together.
struct NumberRow {
  PreviewState* preview;
  double* value;
  GimpSliderScale scale;
  GtkAdjustment* slider;  // 0..1000 positions
  GtkAdjustment* entry;   // the value itself
  bool busy;              // one adjustment is moving the other
};

// One radio button of a choice.
struct ChoiceButton {
  PreviewState* preview;
  double* value;
  int choice;
};

constexpr double kSliderSteps = 1000.0;

// Makes the preview's folder and copies the stored second image into it (nothing is copied
// when none is stored: the preview then says what the run would say).
std::string PreviewFolder(const std::string& prefs) {
  gchar* made = g_dir_make_tmp("maskkit-preview-XXXXXX", nullptr);
  if (!made) return std::string();
  const std::string folder = made;
  g_free(made);
  for (const char* name : {"PSsecImage", "PSsecImageDup16"}) {
    std::error_code ignored;
    const std::filesystem::path from = std::filesystem::path(prefs) / name;
    if (std::filesystem::exists(from, ignored))
      std::filesystem::copy_file(from, std::filesystem::path(folder) / name, ignored);
  }
  return folder;
}

// Runs the filter on the preview's area (drawable coordinates) through the same host layer
// path as the run, and draws the result; the preview itself shows it through the selection.
// On a failure it draws the area as it is and says why under the preview.
void DrawPreview(GimpPreview* preview, gpointer data) {
  auto* st = static_cast<PreviewState*>(data);
  const DrawableLayout& l = *st->layout;
  gint x = 0, y = 0, w = 0, h = 0;
  gimp_preview_get_position(preview, &x, &y);
  gimp_preview_get_size(preview, &w, &h);
  w = std::min(w, l.width - x);
  h = std::min(h, l.height - y);
  if (w <= 0 || h <= 0) return;

  DrawableLayout area = l;
  area.width = w;
  area.height = h;
  Picture picture = PictureFor(area);
  const int32_t planes = l.colourPlanes + l.extraPlanes;
  const size_t samples = size_t(w) * size_t(h) * size_t(planes);
  std::vector<uint8_t> original(samples * size_t(l.bits / 8)), out(original.size());
  GeglBuffer* buffer = gimp_drawable_get_buffer(st->drawable);
  const GeglRectangle r = {x, y, w, h};
  gegl_buffer_get(buffer, &r, 1.0, l.work, original.data(), int(size_t(w) * size_t(planes) * size_t(l.bits / 8)),
                  GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  GimpSamplesToFilter(original.data(), l.bits, samples, picture.pixels.data());

  std::string why = st->folder.empty() ? "the preview has no folder to run in" : std::string();
  HostScripting scripting;
  if (why.empty()) why = PrepareGimpSettings(st->plugin, st->filter->name, *st->values, &scripting);
  if (why.empty()) {
    const GimpRunHooks hooks{nullptr, GimpCancelled, nullptr};
    const Rect all{0, 0, int16_t(h), int16_t(w)};
    const OSErr result = RunGimpFilter(st->plugin, &picture, {}, all, st->folder, hooks, &scripting);
    if (result != noErr) why = GimpRunMessage(result, st->plugin);
  }
  HostFreeScripting(&scripting);
  if (why.empty())
    GimpBandFromFilter(original.data(), picture.pixels.data(), int32_t(picture.RowBytes()), nullptr, 0, l.bits,
                       planes, w, h, out.data(), nullptr);
  else
    out = original;

  // The preview draws 8-bit samples of the drawable's model, in its tone curve.
  std::string name = l.colourPlanes == 3 ? "R'G'B'" : "Y'";
  if (l.extraPlanes) name += "A";
  const Babl* shown = babl_format_with_space((name + " u8").c_str(), l.native);
  std::vector<guchar> drawn(size_t(w) * size_t(h) * size_t(planes));
  babl_process(babl_fish(l.work, shown), out.data(), drawn.data(), long(w) * long(h));
  gimp_preview_draw_buffer(preview, drawn.data(), w * planes);
  gtk_label_set_text(GTK_LABEL(st->status), why.empty() ? "" : ("Preview: " + why).c_str());
  gtk_widget_set_visible(st->status, !why.empty());
}

void Invalidate(PreviewState* st) {
  if (st->preview) gimp_preview_invalidate(GIMP_PREVIEW(st->preview));
}

void SliderMoved(GtkAdjustment* slider, gpointer data) {
  auto* row = static_cast<NumberRow*>(data);
  if (row->busy) return;
  row->busy = true;
  const double v = SliderValueAt(row->scale, gtk_adjustment_get_value(slider) / kSliderSteps);
  gtk_adjustment_set_value(row->entry, v);
  *row->value = v;
  row->busy = false;
  Invalidate(row->preview);
}

void EntryChanged(GtkAdjustment* entry, gpointer data) {
  auto* row = static_cast<NumberRow*>(data);
  *row->value = gtk_adjustment_get_value(entry);
  if (!row->busy) {
    row->busy = true;
    gtk_adjustment_set_value(row->slider, SliderPositionOf(row->scale, *row->value) * kSliderSteps);
    row->busy = false;
  }
  Invalidate(row->preview);
}

void ChoiceToggled(GtkToggleButton* button, gpointer data) {
  auto* c = static_cast<ChoiceButton*>(data);
  if (!gtk_toggle_button_get_active(button)) return;
  *c->value = c->choice;
  Invalidate(c->preview);
}

// False when the user cancels; the values are the dialog's when true.
bool SettingsDialog(const GimpFilter& filter, HostPlugin* plugin, gint32 drawable, const DrawableLayout& layout,
                    const std::vector<GimpSetting>& settings, std::vector<double>* values) {
  gimp_ui_init("maskkit", FALSE);
  const char* title = plugin->properties->name;
  GtkWidget* dialog = gimp_dialog_new(title, "maskkit", nullptr, GtkDialogFlags(0), gimp_standard_help_func,
                                      filter.procedure.c_str(), "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                      GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gimp_window_set_transient(GTK_WINDOW(dialog));

  GtkWidget* main = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(main), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), main, TRUE, TRUE, 0);

  GtkWidget* heading = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped("<b>%s</b>", title);
  gtk_label_set_markup(GTK_LABEL(heading), markup);
  g_free(markup);
  gtk_misc_set_alignment(GTK_MISC(heading), 0.0, 0.5);
  GtkWidget* words = gtk_vbox_new(FALSE, 4);
  gtk_box_pack_start(GTK_BOX(words), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main), words, FALSE, FALSE, 0);
  GtkWidget* purpose = gtk_label_new(FilterPurposeOf(plugin->properties->operationCode, title).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(purpose), TRUE);
  gtk_misc_set_alignment(GTK_MISC(purpose), 0.0, 0.5);
  gtk_box_pack_start(GTK_BOX(words), purpose, FALSE, FALSE, 0);

  PreviewState preview{plugin, &filter, drawable, &layout, PreviewFolder(DefaultPrefsFolder()), values, nullptr,
                       nullptr};
  preview.preview = gimp_drawable_preview_new_from_drawable_id(drawable);
  gtk_box_pack_start(GTK_BOX(main), preview.preview, TRUE, TRUE, 0);
  preview.status = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(preview.status), TRUE);
  gtk_misc_set_alignment(GTK_MISC(preview.status), 0.0, 0.5);
  gtk_box_pack_start(GTK_BOX(main), preview.status, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(preview.status, TRUE);  // shown only when the preview has a failure to say
  g_signal_connect(preview.preview, "invalidated", G_CALLBACK(DrawPreview), &preview);

  GtkWidget* table = gtk_table_new(guint(settings.size()), 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_box_pack_start(GTK_BOX(main), table, FALSE, FALSE, 0);

  // Rows and buttons are made first, so that the pointers the signals hold stay put.
  std::vector<NumberRow> numbers(settings.size());
  size_t buttonCount = 0;
  for (const auto& s : settings) buttonCount += s.choices.size();
  std::vector<ChoiceButton> buttons;
  buttons.reserve(buttonCount);

  for (size_t i = 0; i < settings.size(); ++i) {
    const GimpSetting& s = settings[i];
    const guint row = guint(i);
    GtkWidget* label = gtk_label_new_with_mnemonic((SettingLabelOf(s.name) + ":").c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gimp_help_set_help_data(label, s.help.c_str(), nullptr);
    if (s.kind == kGimpSettingChoice) {
      GtkWidget* box = gtk_hbox_new(FALSE, 12);
      GtkWidget* first = nullptr;
      for (size_t c = 0; c < s.choices.size(); ++c) {
        GtkWidget* radio = first ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first),
                                                                               ChoiceLabelOf(s.name, s.choices[c]).c_str())
                                 : gtk_radio_button_new_with_label(nullptr, ChoiceLabelOf(s.name, s.choices[c]).c_str());
        if (!first) first = radio;
        gimp_help_set_help_data(radio, s.help.c_str(), nullptr);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), int((*values)[i]) == int(c));
        buttons.push_back(ChoiceButton{&preview, &(*values)[i], int(c)});
        g_signal_connect(radio, "toggled", G_CALLBACK(ChoiceToggled), &buttons.back());
        gtk_box_pack_start(GTK_BOX(box), radio, FALSE, FALSE, 0);
      }
      gtk_table_attach(GTK_TABLE(table), box, 1, 3, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                       GTK_FILL, 0, 0);
      continue;
    }
    NumberRow& n = numbers[i];
    n = NumberRow{&preview, &(*values)[i], SliderScaleOf(s), nullptr, nullptr, false};
    n.slider = GTK_ADJUSTMENT(gtk_adjustment_new(SliderPositionOf(n.scale, (*values)[i]) * kSliderSteps, 0.0,
                                                 kSliderSteps, 1.0, 10.0, 0.0));
    const double step = n.scale.logarithmic ? std::pow(10.0, -n.scale.digits) : (s.maximum - s.minimum) / 1000.0;
    GtkWidget* scale = gtk_hscale_new(n.slider);
    gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
    gtk_widget_set_size_request(scale, 200, -1);
    GtkObject* entry = nullptr;
    GtkWidget* spin = gimp_spin_button_new(&entry, (*values)[i], s.minimum, s.maximum, step, step * 10.0, 0.0, 1.0,
                                           guint(n.scale.digits));
    n.entry = GTK_ADJUSTMENT(entry);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), spin);
    gimp_help_set_help_data(scale, s.help.c_str(), nullptr);
    gimp_help_set_help_data(spin, s.help.c_str(), nullptr);
    gtk_table_attach(GTK_TABLE(table), scale, 1, 2, row, row + 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                     GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), spin, 2, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    g_signal_connect(n.slider, "value-changed", G_CALLBACK(SliderMoved), &n);
    g_signal_connect(n.entry, "value-changed", G_CALLBACK(EntryChanged), &n);
  }

  gtk_widget_show_all(dialog);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(dialog);
  if (!preview.folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(preview.folder, ignored);
  }
  return ok;
}

// The values of the last successful run of a procedure, kept by GIMP for the session.
bool LastValues(const std::string& procedure, size_t count, std::vector<double>* values) {
  if (count == 0 || gimp_get_data_size(procedure.c_str()) != gint(count * sizeof(double))) return false;
  std::vector<double> kept(count);
  gimp_get_data(procedure.c_str(), kept.data());
  *values = kept;
  return true;
}

struct Outcome {
  GimpPDBStatusType status;
  std::string message;  // for an execution error
};

Outcome Fail(const std::string& message) { return Outcome{GIMP_PDB_EXECUTION_ERROR, message}; }

Outcome RunFilter(const GimpFilter& filter, GimpRunMode runMode, gint nparams, const GimpParam* param) {
  const gint32 image = param[1].data.d_image;
  const gint32 drawable = param[2].data.d_drawable;
  DrawableLayout layout{};
  std::string why;
  if (!LayoutOf(image, drawable, &layout, &why)) return Fail(why);
  gint x = 0, y = 0, w = 0, h = 0;
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h) || w <= 0 || h <= 0)
    return Fail("the selection does not cover any of the drawable; there is nothing to filter");

  HostPlugin plugin{};
  if (HostLoadPlugin(filter.path.c_str(), &plugin) != noErr)
    return Fail("cannot load the plug-in " + filter.path + ": " + HostLoadError());
  const bool changesNothing =
      plugin.properties->kind == kPluginStores || plugin.properties->kind == kPluginDiscards;

  // The settings: the parameters given, the last run's values, or the dialog's.
  const std::vector<GimpSetting> settings = FilterSettingsOf(&plugin);
  std::vector<double> values;
  for (const auto& s : settings) values.push_back(s.defaultValue);
  if (runMode == GIMP_RUN_NONINTERACTIVE) {
    if (nparams != gint(3 + settings.size())) {
      HostUnloadPlugin(&plugin);
      return Outcome{GIMP_PDB_CALLING_ERROR, filter.procedure + " takes " + std::to_string(3 + settings.size()) +
                                                 " parameters: run mode, image, drawable" +
                                                 (settings.empty() ? "" : " and the filter's settings")};
    }
    for (size_t i = 0; i < settings.size(); ++i)
      values[i] = settings[i].kind == kGimpSettingReal ? param[3 + i].data.d_float : param[3 + i].data.d_int32;
  } else {
    LastValues(filter.procedure, settings.size(), &values);
    if (runMode == GIMP_RUN_INTERACTIVE && !settings.empty() &&
        !SettingsDialog(filter, &plugin, drawable, layout, settings, &values)) {
      HostUnloadPlugin(&plugin);
      return Outcome{GIMP_PDB_CANCEL, ""};
    }
  }
  HostScripting scripting;
  const std::string bad = PrepareGimpSettings(&plugin, filter.name, values, &scripting);
  // Releases what the run holds: the scripting and the plug-in.
  auto release = [&]() {
    HostFreeScripting(&scripting);
    HostUnloadPlugin(&plugin);
  };
  if (!bad.empty()) {
    release();
    return Fail(bad);
  }

  Picture picture = PictureFor(layout);
  const std::string refusal = PictureRefusal(plugin.properties, picture);
  if (!refusal.empty()) {
    release();
    return Fail(refusal);
  }

  const std::string prefs = DefaultPrefsFolder();
  if (!MakePrefsFolder(prefs)) {
    release();
    return Fail(GimpRunMessage(-35, &plugin) + " (" + prefs + ")");
  }

  gimp_progress_init((std::string(plugin.properties->name) + "…").c_str());
  GeglBuffer* source = gimp_drawable_get_buffer(drawable);
  ReadDrawable(source, layout, x, y, w, h, &picture);
  std::vector<uint8_t> mask;
  if (!gimp_selection_is_empty(image)) mask = ReadSelection(image, drawable, layout, x, y, w, h, layout.linear);

  Progress progress{-1};
  const GimpRunHooks hooks{ShowProgress, GimpCancelled, &progress};
  const Rect rect{int16_t(y), int16_t(x), int16_t(y + h), int16_t(x + w)};
  const OSErr result = RunGimpFilter(&plugin, &picture, mask, rect, prefs, hooks, &scripting);
  if (result != noErr) {
    g_object_unref(source);
    const std::string message = GimpRunMessage(result, &plugin);
    release();
    if (result == userCanceledErr) return Outcome{GIMP_PDB_CANCEL, message};
    return Fail(message);
  }
  release();
  if (!values.empty()) gimp_set_data(filter.procedure.c_str(), values.data(), gint(values.size() * sizeof(double)));
  if (changesNothing) {
    g_object_unref(source);
    gimp_progress_update(1.0);
    return Outcome{GIMP_PDB_SUCCESS, ""};
  }

  // One undo step. GIMP merges the shadow buffer through the selection, which would blend a
  // second time: the result is already blended, so the merge runs under a plain rectangle of
  // the bounds and the user's selection is put back afterwards.
  // Selecting follows the context's feather and antialias settings: both off meanwhile.
  gimp_image_undo_group_start(image);
  gimp_context_push();
  gimp_context_set_feather(FALSE);
  gimp_context_set_antialias(FALSE);
  gint32 saved = -1;
  if (!mask.empty()) {
    gint offX = 0, offY = 0;
    gimp_drawable_offsets(drawable, &offX, &offY);
    saved = gimp_selection_save(image);
    gimp_image_select_rectangle(image, GIMP_CHANNEL_OP_REPLACE, x + offX, y + offY, w, h);
  }
  GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
  WriteDrawable(source, shadow, layout, x, y, w, h, picture, mask);
  g_object_unref(shadow);
  g_object_unref(source);
  gimp_drawable_merge_shadow(drawable, TRUE);
  gimp_drawable_update(drawable, x, y, w, h);
  if (saved >= 0) {
    gimp_image_select_item(image, GIMP_CHANNEL_OP_REPLACE, saved);
    gimp_image_remove_channel(image, saved);
  }
  gimp_context_pop();
  gimp_image_undo_group_end(image);
  gimp_progress_update(1.0);
  if (runMode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  return Outcome{GIMP_PDB_SUCCESS, ""};
}

void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn, GimpParam** returnValues) {
  static GimpParam values[2];
  static std::string message;
  *nreturn = 1;
  *returnValues = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  if (nparams < 3) return;
  gegl_init(nullptr, nullptr);
  const auto runMode = GimpRunMode(param[0].data.d_int32);

  Outcome outcome{GIMP_PDB_EXECUTION_ERROR, std::string("no maskkit filter for ") + name + " is found any more"};
  for (const auto& f : Filters())
    if (f.procedure == name) {
      outcome = RunFilter(f, runMode, nparams, param);
      break;
    }
  values[0].data.d_status = outcome.status;
  if (outcome.status != GIMP_PDB_SUCCESS && !outcome.message.empty()) {
    message = outcome.message;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = const_cast<gchar*>(message.c_str());
    *nreturn = 2;
  }
}

const GimpPlugInInfo kPlugInInfo = {Init, nullptr, Query, Run};

}  // namespace

int main(int argc, char** argv) {
  gProgramPath = argc > 0 ? argv[0] : "maskkit";
  // GIMP 2.10 starts a plug-in as: program -gimp READ-FD WRITE-FD MODE STACK-TRACE-MODE. The
  // cancel poll uses the read channel only when it is one.
  if (argc >= 4 && std::strcmp(argv[1], "-gimp") == 0) {
    const int fd = std::atoi(argv[2]);
    const int flags = fd > 2 ? ::fcntl(fd, F_GETFL) : -1;
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) gReadFd = fd;
  }
  return gimp_main(&kPlugInInfo, argc, argv);
}
