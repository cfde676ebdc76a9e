// The native side of the ImageJ host (imagej_native.cpp), and where it is found: the file the
// system property maskkit.imagej.library or the environment variable MASKKIT_IMAGEJ_LIBRARY
// names, else libmaskkit_imagej.so beside the jar this class came from (the jar's own folder,
// also when the jar is a link), else the library path (java.library.path).
package maskkit.imagej;

import java.io.File;

final class MaskkitNative {
  static final String LIBRARY = "libmaskkit_imagej.so";
  /** Why the library could not be loaded, or null once it is. */
  static final String loadError = load();

  private MaskkitNative() {}

  private static String load() {
    StringBuilder tried = new StringBuilder();
    String named = System.getProperty("maskkit.imagej.library");
    if (named == null || named.isEmpty()) named = System.getenv("MASKKIT_IMAGEJ_LIBRARY");
    if (named != null && !named.isEmpty()) return loadFile(new File(named), tried);
    File beside = besideJar();
    if (beside != null && beside.isFile()) return loadFile(beside, tried);
    if (beside != null) tried.append(beside.getPath()).append(" (missing); ");
    try {
      System.loadLibrary("maskkit_imagej");
      return null;
    } catch (Throwable e) {
      tried.append("java.library.path: ").append(e.getMessage());
    }
    return "the maskkit native library cannot be loaded (tried " + tried + ")";
  }

  private static String loadFile(File file, StringBuilder tried) {
    try {
      System.load(file.getAbsolutePath());
      return null;
    } catch (Throwable e) {
      // A library loaded once stays with the class loader that loaded it (ImageJ's Update Menus
      // makes a new one): then only a restart of ImageJ helps.
      return "the maskkit native library " + file.getPath() + " cannot be loaded: " + e.getMessage();
    }
  }

  private static File besideJar() {
    try {
      File jar = new File(MaskkitNative.class.getProtectionDomain().getCodeSource().getLocation().toURI());
      return new File(jar.getParentFile(), LIBRARY);
    } catch (Exception e) {
      return null;
    }
  }

  /** Name, title, category and operation code of every plug-in found, four strings each. */
  static native String[] members();

  /** Name, kind ("choice" or "number"), default, minimum, maximum, choices ('|'-separated) and
   *  help of each setting of a member, seven strings each; none for a member without settings. */
  static native String[] settings(String member);

  /** Why the member cannot run on images of `bits` (8, 16, 24 for RGB, 32 float; palette: an
   *  8-bit image with a colour table) or with these NAME=VALUE settings; "" when it can. */
  static native String check(String member, int bits, boolean palette, String[] settings);

  /** Runs the member on one slice in place (see imagej_native.cpp); out[0] gets the result code.
   *  Returns the figures' line when done, else the sentence for the failure. */
  static native String run(String member, String[] settings, int bits, int width, int height, Object pixels,
                           int[] rect, byte[] mask, Object hooks, double[] out);
}
