// Runs a maskkit filter as a user does from ImageJ's menu, with the macro recorder on: ImageJ
// starts without showing its window, an 8-bit image is shown, the command is started as a menu
// starts it, and its settings dialog is answered as a user would (padding set to zero, k typed as
// 0.01, OK pressed). Prints the dialog's fields as they were offered ("OFFERED ...") and what the
// recorder wrote ("RECORDED ..."), for imagej_real_test.cpp. Usage: RecordCheck COMMAND.
import ij.IJ;
import ij.ImageJ;
import ij.ImagePlus;
import ij.gui.GenericDialog;
import ij.plugin.frame.Recorder;
import java.awt.Button;
import java.awt.Choice;
import java.awt.EventQueue;
import java.awt.TextField;
import java.awt.event.ActionEvent;

public class RecordCheck {
  public static void main(String[] args) throws Exception {
    new ImageJ(ImageJ.NO_SHOW);
    Recorder recorder = new Recorder(false);
    ImagePlus imp = IJ.createImage("ramp", "8-bit ramp", 64, 48, 1);
    imp.show();
    IJ.doCommand(args[0]);
    GenericDialog gd = null;
    for (int i = 0; i < 400 && (gd = GenericDialog.getInstance()) == null; i++) Thread.sleep(50);
    if (gd == null) {
      System.out.println("NO DIALOG");
      System.exit(1);
    }
    for (int i = 0; i < 400 && !gd.isShowing(); i++) Thread.sleep(50);
    StringBuilder offered = new StringBuilder("OFFERED");
    for (Object c : gd.getChoices()) offered.append(' ').append(((Choice) c).getSelectedItem());
    for (Object t : gd.getNumericFields()) offered.append(' ').append(((TextField) t).getText());
    System.out.println(offered);
    ((Choice) gd.getChoices().get(0)).select("zero");
    ((TextField) gd.getNumericFields().get(0)).setText("0.01");
    final GenericDialog dialog = gd;
    final Button ok = gd.getButtons()[0];
    EventQueue.invokeAndWait(() -> dialog.actionPerformed(new ActionEvent(ok, ActionEvent.ACTION_PERFORMED, "OK")));
    for (int i = 0; i < 400 && !recorder.getText().contains("run("); i++) Thread.sleep(50);
    for (String line : recorder.getText().split("\n"))
      if (line.startsWith("run(")) System.out.println("RECORDED " + line);
    System.exit(0);
  }
}
