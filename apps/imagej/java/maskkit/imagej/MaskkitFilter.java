// One ImageJ command for each member of the maskkit family (plugins.config names the member as
// the command's argument). 8-bit, 16-bit and RGB images go to the filter at their depth, every
// slice of a stack in turn (the stored second image applied to each); the selection's bounds are
// the filter rectangle and its mask blends the result, as the host program's --rect and --mask.
// 32-bit and colour-table images are refused with the host program's sentence. The frequency
// filters' settings come from a GenericDialog whose fields are named as the host program's
// --set NAME=VALUE (so the macro recorder writes "padding=zero scaling=clip k=0.01" and a macro
// plays it back without the dialog); their figures go to the Results table and the Log. Store
// keeps the current slice as the second image and changes nothing; discard needs no image.
// Relies on ImageJ 1.x and the native side (MaskkitNative).
package maskkit.imagej;

import ij.IJ;
import ij.ImagePlus;
import ij.Macro;
import ij.gui.GenericDialog;
import ij.gui.Roi;
import ij.macro.Interpreter;
import ij.measure.ResultsTable;
import ij.plugin.filter.PlugInFilter;
import ij.process.ByteProcessor;
import ij.process.ColorProcessor;
import ij.process.ImageProcessor;
import ij.process.ShortProcessor;
import java.awt.Rectangle;
import java.awt.TextField;
import java.math.BigDecimal;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

public class MaskkitFilter implements PlugInFilter {
  private static final int STORE = 3, DISCARD = 4;
  private static final int CANCELLED = -128;
  /** The settings last given in a dialog, per member (a macro starts from the defaults). */
  private static final Map<String, String[]> lastValues = Collections.synchronizedMap(new HashMap<>());

  private String member;                   // the plug-in's name ("overlay")
  private String title;                    // its menu title ("Overlay second image")
  private int code;                        // its operation code
  private String[] settings = new String[0];  // NAME=VALUE, as --set takes them
  private ImagePlus imp;
  private int slices;                      // slices of the image
  private int filtered;                    // slices filtered so far
  private int slice;                       // the slice being filtered (1 first)
  private boolean stopped;                 // a slice failed or was cancelled: the rest are left alone

  @Override
  public int setup(String arg, ImagePlus imp) {
    member = arg == null ? "" : arg.trim();
    title = member;
    if (MaskkitNative.loadError != null) return fail(MaskkitNative.loadError);
    String[] m = MaskkitNative.members();
    for (int i = 0; i + 3 < m.length; i += 4) {
      if (m[i].equals(member)) {
        title = m[i + 1];
        code = Integer.parseInt(m[i + 3]);
      }
    }
    if (code == 0) return fail(MaskkitNative.check(member, 8, false, null));
    if (code == DISCARD) {
      discard();
      return DONE;
    }
    if (imp == null) {
      IJ.noImage();
      return DONE;
    }
    this.imp = imp;
    slices = imp.getStackSize();
    int bits = imp.getType() == ImagePlus.COLOR_RGB ? 24 : imp.getBitDepth();
    String refusal = MaskkitNative.check(member, bits, imp.getType() == ImagePlus.COLOR_256, null);
    if (!refusal.isEmpty()) return fail(refusal);
    if (!askSettings()) return DONE;
    String bad = MaskkitNative.check(member, bits, false, settings);
    if (!bad.isEmpty()) return fail(bad);
    int flags = DOES_ALL | SUPPORTS_MASKING;
    return code == STORE ? flags | NO_CHANGES : flags | DOES_STACKS;
  }

  @Override
  public void run(ImageProcessor ip) {
    if (stopped) return;
    int n = ip.getSliceNumber();
    slice = n >= 1 && slices > 1 && code != STORE ? n : 1;
    int bits;
    Object pixels = ip.getPixels();
    if (ip instanceof ByteProcessor) bits = 8;
    else if (ip instanceof ShortProcessor) bits = 16;
    else if (ip instanceof ColorProcessor) bits = 24;
    else {
      stop(MaskkitNative.check(member, ip.getBitDepth(), false, null));
      return;
    }
    int[] rect = null;
    byte[] mask = null;
    Roi roi = imp.getRoi();
    if (roi != null && roi.isArea()) {
      Rectangle r = ip.getRoi();
      rect = new int[] {r.x, r.y, r.width, r.height};
      mask = ip.getMaskArray();
    }
    double[] out = new double[9];
    String said = MaskkitNative.run(member, settings, bits, ip.getWidth(), ip.getHeight(), pixels, rect, mask, this, out);
    int result = (int) out[0];
    if (result == CANCELLED) {
      stopped = true;
      String rest = slices > 1 && code != STORE
          ? "; slices " + slice + " to " + slices + " are as they were" + (filtered > 0 ? " (1 to " + filtered + " are filtered)" : "")
          : "; the image is as it was";
      IJ.showStatus(title + ": cancelled");
      IJ.log(title + ": cancelled" + rest);
      return;
    }
    if (result != 0) {
      stop(said);
      return;
    }
    filtered++;
    if (code == STORE) IJ.showStatus(title + ": " + imp.getTitle() + " is the second image now");
    if (out[1] != 0) record(said, out);
    IJ.showProgress(slice, slices > 1 && code != STORE ? slices : 1);
  }

  // ---- hooks the native run calls ------------------------------------------------------------
  /** The filter's progress through this slice, 0..1. */
  public void progress(double fraction) {
    int count = slices > 1 && code != STORE ? slices : 1;
    IJ.showProgress((slice - 1 + fraction) / count);
  }

  /** Whether the user pressed Esc (asked at the filter's abort checks). */
  public boolean cancelled() {
    return IJ.escapePressed();
  }

  // ---- settings ------------------------------------------------------------------------------
  /** Asks for the settings (a macro's options answer the dialog); false when cancelled. */
  private boolean askSettings() {
    String[] s = MaskkitNative.settings(member);
    int count = s.length / 7;
    if (count == 0) return true;
    boolean macro = Macro.getOptions() != null;
    String[] last = macro ? null : lastValues.get(member);
    GenericDialog gd = new GenericDialog(title);
    for (int i = 0; i < count; i++) {
      String name = s[7 * i], def = last != null ? last[i] : s[7 * i + 2];
      if (s[7 * i + 1].equals("choice")) gd.addChoice(name, s[7 * i + 5].split("\\|"), def);
      else gd.addNumericField(name, Double.parseDouble(def), decimals(def));
    }
    gd.showDialog();
    if (gd.wasCanceled()) return false;
    String[] values = new String[count];
    List<String> sets = new ArrayList<>();
    int numbers = 0;
    for (int i = 0; i < count; i++) {
      if (s[7 * i + 1].equals("choice")) {
        values[i] = gd.getNextChoice();
      } else {
        double v = gd.getNextNumber();
        // The text as typed where there is one (so a refusal quotes it), else the number.
        TextField field = macro ? null : (TextField) gd.getNumericFields().elementAt(numbers);
        values[i] = field != null ? field.getText().trim() : plain(v);
        numbers++;
      }
      sets.add(s[7 * i] + "=" + values[i]);
    }
    if (!macro) lastValues.put(member, values);
    settings = sets.toArray(new String[0]);
    return true;
  }

  /** A number as plain text without trailing zeros ("0.01", "5000"). */
  private static String plain(double v) {
    if (Double.isNaN(v) || Double.isInfinite(v)) return Double.toString(v);
    return BigDecimal.valueOf(v).stripTrailingZeros().toPlainString();
  }

  /** The decimals a field needs to show a number as it is written ("0.001": 3). */
  private static int decimals(String number) {
    String t = plain(Double.parseDouble(number));
    int dot = t.indexOf('.');
    return dot < 0 ? 0 : t.length() - dot - 1;
  }

  // ---- results -------------------------------------------------------------------------------
  /** The run's figures: a row of the Results table and a line in the Log. */
  private void record(String line, double[] out) {
    String label = imp.getTitle() + (slices > 1 && code != STORE ? ":" + slice : "");
    ResultsTable rt = ResultsTable.getResultsTable();
    rt.incrementCounter();
    rt.addLabel(label);
    rt.addValue("Filter", member);
    rt.addValue("Slice", slice);
    rt.addValue("min", out[2]);
    rt.addValue("max", out[3]);
    rt.addValue("mean", out[4]);
    if (out[5] != 0) {
      rt.addValue("peak", out[6]);
      rt.addValue("peak_x", out[7]);
      rt.addValue("peak_y", out[8]);
    }
    rt.show("Results");
    String with = settings.length > 0 ? " (" + String.join(" ", settings) + ")" : "";
    IJ.log(title + " on " + label + with + ": " + line);
  }

  // ---- failures ------------------------------------------------------------------------------
  private void discard() {
    double[] out = new double[9];
    String said = MaskkitNative.run(member, settings, 8, 1, 1, new byte[1], null, null, this, out);
    int result = (int) out[0];
    if (result == 0) IJ.showStatus(title + ": the stored second image is discarded");
    else if (result == -43) IJ.showStatus(title + ": " + said);  // nothing stored: nothing to discard
    else fail(said);
  }

  /** A slice failed: the rest of the stack is left alone, and the user is told which changed. */
  private void stop(String why) {
    stopped = true;
    if (filtered > 0) why += " (slices 1 to " + filtered + " are filtered; " + slice + " to " + slices + " are as they were)";
    fail(why);
  }

  /** Says why nothing (more) was done, as ImageJ reports errors: a message box (which also ends
   *  a macro that ran the command), or in a batch-mode macro, where no one could close a box, a
   *  line "title: why" in the Log, and the macro ends there too. */
  private int fail(String why) {
    if (Interpreter.isBatchMode()) {
      IJ.log(title + ": " + why);
      Interpreter.abort();
    } else {
      IJ.error(title, why);
    }
    return DONE;
  }
}
