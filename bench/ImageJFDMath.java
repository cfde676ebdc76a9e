// ImageJ's own FD Math beside the maskkit plug-ins, in the same JVM, on the same 2048 x 2048
// 8-bit picture and the same 2048 x 2048 second image (a small blob at the centre): correlate,
// convolve and deconvolve, each timed as the median of several runs after a warm-up, and printed
// as the ratio maskkit time / FD Math time (below 1: maskkit is faster). FD Math works on
// power-of-two squares in 32-bit float and gives a float result; the maskkit filters take the
// image at its 8 bits, pad to the same 2048 (padding=zero) and write 8-bit samples, and their
// correlation is normalised by the image's local deviation (more work than FD Math's plain
// product). Run by bench/imagej_fdmath.sh.
import ij.IJ;
import ij.ImageJ;
import ij.ImagePlus;
import ij.WindowManager;
import ij.macro.Interpreter;
import ij.process.ByteProcessor;
import java.util.Arrays;
import java.util.Random;

public class ImageJFDMath {
  static final int N = 2048, REPS = 5;

  public static void main(String[] args) {
    new ImageJ(ImageJ.NO_SHOW);
    Interpreter.batchMode = true;
    ByteProcessor picture = new ByteProcessor(N, N), kernel = new ByteProcessor(N, N);
    Random random = new Random(7);
    for (int y = 0; y < N; y++)
      for (int x = 0; x < N; x++)
        picture.set(x, y, (int) (128 + 60 * Math.sin(x / 37.0) * Math.cos(y / 23.0) + random.nextGaussian() * 20) & 255);
    for (int y = -4; y <= 4; y++)
      for (int x = -4; x <= 4; x++) kernel.set(N / 2 + x, N / 2 + y, Math.max(0, 255 - 40 * (x * x + y * y)));
    ImagePlus a = new ImagePlus("picture", picture), b = new ImagePlus("kernel", kernel);
    a.show();
    b.show();
    IJ.run(b, "Store second image", "");
    String[][] ops = {{"correlate", "Correlate with second image", "Correlate"},
                      {"convolve", "Convolve with second image", "Convolve"},
                      {"deconvolve", "Deconvolve by second image", "Deconvolve"}};
    System.out.printf("%-11s %12s %12s %8s%n", "operation", "maskkit ms", "FD Math ms", "ratio");
    for (String[] op : ops) {
      double ours = median(() -> {
        ImagePlus copy = new ImagePlus("copy", picture.duplicate());
        IJ.run(copy, op[1], op[0].equals("correlate") ? "padding=zero" : "padding=zero scaling=clip");
        if (Arrays.equals((byte[]) copy.getProcessor().getPixels(), (byte[]) picture.getPixels()))
          throw new IllegalStateException(op[1] + " changed nothing");
      });
      double theirs = median(() -> {
        IJ.run("FD Math...", "image1=picture operation=" + op[2] + " image2=kernel result=Result do");
        ImagePlus r = WindowManager.getImage("Result");
        if (r == null || r.getWidth() != N) throw new IllegalStateException("FD Math made no result");
        r.changes = false;
        r.close();
      });
      System.out.printf("%-11s %12.1f %12.1f %8.2f%n", op[0], ours, theirs, ours / theirs);
    }
    System.exit(0);
  }

  static double median(Runnable run) {
    run.run();  // warm-up
    double[] t = new double[REPS];
    for (int i = 0; i < REPS; i++) {
      long start = System.nanoTime();
      run.run();
      t[i] = (System.nanoTime() - start) / 1e6;
    }
    Arrays.sort(t);
    return t[REPS / 2];
  }
}
