// Writes the jar's plugins.config when the jar is built: one ImageJ command for each member of
// the family named on the command line, with the title and category the plug-in's own
// properties carry (read through the native library from the built plug-ins), so the menu says
// what `maskkit list` says. Run as: java maskkit.imagej.WriteConfig OUTPUT NAME...
package maskkit.imagej;

import java.io.FileOutputStream;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public final class WriteConfig {
  private WriteConfig() {}

  public static void main(String[] args) throws Exception {
    if (MaskkitNative.loadError != null) {
      System.err.println(MaskkitNative.loadError);
      System.exit(1);
    }
    List<String> wanted = Arrays.asList(args).subList(1, args.length);
    String[] members = MaskkitNative.members();
    // Members in the order of their operation codes (store and discard first, the frequency
    // filters last), as the family lists them.
    List<String[]> found = new ArrayList<>();
    for (int i = 0; i + 3 < members.length; i += 4)
      if (wanted.contains(members[i])) found.add(Arrays.copyOfRange(members, i, i + 4));
    found.sort((a, b) -> Integer.parseInt(a[3]) != Integer.parseInt(b[3])
        ? Integer.compare(Integer.parseInt(a[3]), Integer.parseInt(b[3])) : a[0].compareTo(b[0]));
    for (String name : wanted) {
      boolean have = false;
      for (String[] m : found) have = have || m[0].equals(name);
      if (!have) {
        System.err.println("WriteConfig: the plug-in " + name + " was not found");
        System.exit(1);
      }
    }
    StringBuilder out = new StringBuilder();
    out.append("# The filters of the maskkit family (written from the plug-ins' properties when the jar was built).\n");
    for (String[] m : found)
      out.append("Plugins>").append(m[2]).append(", \"").append(m[1]).append("\", maskkit.imagej.MaskkitFilter(\"")
          .append(m[0]).append("\")\n");
    try (Writer w = new OutputStreamWriter(new FileOutputStream(args[0]), StandardCharsets.UTF_8)) {
      w.write(out.toString());
    }
  }
}
