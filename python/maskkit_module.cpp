// The Python module `maskkit`: the filter plug-ins on numpy arrays (run, store, discard, the
// stored second image), and the toolkit's Fourier transforms on float32 and complex64 arrays.
//
// This file is the boundary between Python and the rest: it checks and converts arguments,
// releases the interpreter's lock around every filter run and transform, and turns outcomes into
// Python exceptions: maskkit.Error (a RuntimeError with the result code in `code`) for what the
// host or a filter reports, in the host program's sentences; ValueError and TypeError for
// arguments. pybind11 signals Python errors with C++ exceptions; none leaves this file except
// into pybind11. Relies on the host layer (src/hostkit: runs, the second image, sentences) through
// module_host.h, on array_picture.h and on fft_kernels.h.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include <mutex>

#include "array_picture.h"
#include "fft/fft_kernels.h"
#include "fft/fft_paths.h"
#include "fft/fft_threads.h"
#include "hostkit/plugins.h"
#include "hostkit/second_image.h"
#include "module_host.h"

namespace py = pybind11;

namespace {

// Lets Python run filters on numpy arrays, keep or discard a second image, and transform rows or
// whole images. An image call checks its arguments, copies the samples into a picture, runs the
// filter with the interpreter's lock released and copies the result into a new array. Failures met
// while the lock is released are carried out as a ModuleOutcome or a result code and raised once
// the lock is held again. The module's initialiser sets gError, which Raise and Discard share,
// before it registers the functions that need it.
PyObject* gError = nullptr;  // maskkit.Error

// Raises the outcome of a failed call.
[[noreturn]] void Raise(const HostOutcome& outcome) {
  if (outcome.kind == kHostBadArgument || outcome.kind == kHostUnknownSetting) {
    // The whole sentence, also when it quotes a value with a NUL in it.
    PyErr_SetObject(outcome.kind == kHostBadArgument ? PyExc_ValueError : PyExc_TypeError,
                    py::str(outcome.message).ptr());
    throw py::error_already_set();
  }
  py::object error = py::reinterpret_borrow<py::object>(gError)(outcome.message);
  error.attr("code") = outcome.code;
  PyErr_SetObject(gError, error.ptr());
  throw py::error_already_set();
}

// PrefsArgument through os: os.path.abspath(os.fspath(prefs)).
std::string AbsolutePrefs(const py::object& prefs) {
  py::module_ os = py::module_::import("os");
  const py::object given = os.attr("fspath")(prefs);
  // The file system would end the path at the NUL (and abspath would first fold "/../" past
  // it): another folder than the one named.
  const bool nul = py::isinstance<py::bytes>(given) ? std::string(py::bytes(given)).find('\0') != std::string::npos
                                                    : std::string(py::str(given)).find('\0') != std::string::npos;
  if (nul) throw py::value_error("the preferences folder's path has a NUL character in it");
  return py::str(os.attr("path").attr("abspath")(given));
}

// A rect argument: four whole numbers (x, y, width, height), else a ValueError.
std::vector<int64_t> RectArgument(const py::object& rect) {
  std::vector<int64_t> v;
  try {
    v = rect.cast<std::vector<int64_t>>();
  } catch (const py::cast_error&) {
    v.clear();
  }
  if (v.size() != 4) throw py::value_error("rect must be (x, y, width, height)");
  return v;
}

// The preferences folder argument: None for the default, else a path (str or os.PathLike),
// made absolute.
std::string PrefsArgument(const py::object& prefs) {
  if (prefs.is_none()) return std::string();
  // An absolute path given as a str comes out the same whatever the working folder: the last
  // one's answer serves again without calling into os (the GIL guards these two).
  static std::string lastGiven, lastAbsolute;
  std::string given8;
  bool absoluteText = false;
  if (PyUnicode_CheckExact(prefs.ptr())) {
    Py_ssize_t n = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(prefs.ptr(), &n)) {
      given8.assign(utf8, size_t(n));
      absoluteText = !given8.empty() && given8[0] == '/' && given8.find('\0') == std::string::npos;
      if (absoluteText && !lastGiven.empty() && given8 == lastGiven) return lastAbsolute;
    } else {
      PyErr_Clear();  // not UTF-8 as it is: said below as before
    }
  }
  const std::string absolute = AbsolutePrefs(prefs);
  if (absoluteText) {
    lastGiven = given8;
    lastAbsolute = absolute;
  }
  return absolute;
}

// The filter argument: a plug-in's name or a library path, without a NUL.
void CheckFilterName(const std::string& filter) {
  if (filter.find('\0') != std::string::npos) throw py::value_error("the filter's name has a NUL character in it");
}

// An image argument: a C-contiguous uint8 or uint16 array of 2 dimensions (grey) or 3 with 1 to
// 4 channels (grey, grey + alpha, RGB, RGB + alpha).
struct ImageArgument {
  // Holding the array here keeps its samples alive while the lock is released and raw pointers
  // into them are in use.
  py::array array;   // C-contiguous, the caller's own when it already was
  int bits;          // 8 or 16
  int32_t height;
  int32_t width;
  int channels;
};

// The dtype, the shape and the sides are checked on the caller's array as it is, before
// anything is copied: a broadcast view (zero strides) of 40000 x 40000 is refused at once, not
// after its copy. With takeBool a bool array is taken too, as uint8 (True 255, False 0).
ImageArgument ImageArgumentOf(const py::object& object, const char* what, bool takeBool = false) {
  ImageArgument a{};
  const bool isBool = takeBool && py::isinstance<py::array_t<bool>>(object);
  if (py::isinstance<py::array_t<uint8_t>>(object) || isBool) {
    a.bits = 8;
  } else if (py::isinstance<py::array_t<uint16_t>>(object)) {
    a.bits = 16;
  } else {
    std::string kind = py::str(py::type::of(object).attr("__name__"));
    if (py::isinstance<py::array>(object)) kind = "array of " + std::string(py::str(object.attr("dtype")));
    throw py::type_error(std::string(what) + (takeBool ? " must be a uint8, uint16 or bool numpy array, not "
                                                       : " must be a uint8 or uint16 numpy array, not ") + kind);
  }
  const auto view = py::reinterpret_borrow<py::array>(object);  // no copy yet
  const py::ssize_t ndim = view.ndim();
  if (ndim != 2 && !(ndim == 3 && view.shape(2) >= 1 && view.shape(2) <= 4))
    throw py::value_error(std::string(what) +
                          " must be H x W (grey) or H x W x C with C = 1 to 4 (grey, grey and "
                          "alpha, RGB, RGB and alpha)");
  if (view.shape(0) < 1 || view.shape(1) < 1 || view.shape(0) > 32767 || view.shape(1) > 32767)
    throw py::value_error(std::string(what) + " must have 1 to 32767 rows and columns (it is " +
                          std::to_string(view.shape(0)) + " x " + std::to_string(view.shape(1)) + ")");
  if (isBool) {
    auto flags = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(object);
    std::vector<py::ssize_t> shape(flags.shape(), flags.shape() + flags.ndim());
    py::array_t<uint8_t> bytes(shape);
    const bool* f = flags.data();
    uint8_t* b = bytes.mutable_data();
    for (py::ssize_t i = 0; i < flags.size(); ++i) b[i] = f[i] ? 255 : 0;
    a.array = bytes;
  } else if (a.bits == 8) {
    a.array = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(object);
  } else {
    a.array = py::array_t<uint16_t, py::array::c_style | py::array::forcecast>::ensure(object);
  }
  a.height = int32_t(view.shape(0));
  a.width = int32_t(view.shape(1));
  a.channels = ndim == 2 ? 1 : int(view.shape(2));
  return a;
}

// Whether some pixel of a mark is stored as white: all its colour samples full (255, or 65535
// at 16 bits), or its alpha (grey + alpha, RGB + alpha) 0.
bool HasFullWhitePixel(const ImageArgument& a) {
  const int colours = a.channels >= 3 ? 3 : 1;
  const bool alpha = a.channels == 2 || a.channels == 4;
  const size_t pixels = size_t(a.width) * size_t(a.height);
  const auto* bytes = static_cast<const unsigned char*>(a.array.data());
  auto sample = [&](size_t i) -> uint32_t {
    if (a.bits == 8) return bytes[i];
    uint16_t v;
    std::memcpy(&v, bytes + 2 * i, 2);
    return v;
  };
  const uint32_t full = a.bits == 8 ? 255u : 65535u;
  for (size_t p = 0; p < pixels; ++p) {
    const size_t at = p * size_t(a.channels);
    if (alpha && sample(at + size_t(colours)) == 0) return true;
    bool white = true;
    for (int c = 0; c < colours && white; ++c) white = sample(at + size_t(c)) == full;
    if (white) return true;
  }
  return false;
}

// An array of the argument's shape and depth holding the picture's samples.
py::array ArrayLike(const ImageArgument& in, const Picture& picture) {
  std::vector<py::ssize_t> shape(in.array.shape(), in.array.shape() + in.array.ndim());
  py::array out = in.bits == 8 ? py::array(py::array_t<uint8_t>(shape)) : py::array(py::array_t<uint16_t>(shape));
  void* samples = out.mutable_data();
  const void* original = in.array.data();
  {
    py::gil_scoped_release unlocked;
    ArrayFromPicture(picture, original, samples);
  }
  return out;
}

// The mask argument: None, or a uint8 (or bool) H x W array of the image's size.
bool MaskArgument(const py::object& mask, const ImageArgument& image, std::vector<uint8_t>* bytes) {
  // False means that no mask was given and leaves `bytes` untouched; Run then passes a null
  // pointer, not an empty mask.
  if (mask.is_none()) return false;
  py::array m;
  bool isBool = false;
  // A bool array has an element type of its own and would fail the uint8 test, so it is recognised
  // separately and remembered for the rescaling below.
  if (py::isinstance<py::array_t<bool>>(mask)) {
    isBool = true;
    m = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(mask);
  } else if (py::isinstance<py::array_t<uint8_t>>(mask)) {
    m = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(mask);
  } else {
    throw py::type_error("mask must be a uint8 (255 selected) or bool numpy array");
  }
  // The size has to match exactly, with no stretching or broadcasting. The message gives the width
  // first and 0 for an axis the mask lacks, so a one-dimensional mask of 100 values is reported as
  // 0x100.
  if (m.ndim() != 2 || m.shape(0) != image.height || m.shape(1) != image.width)
    throw py::value_error("the mask is " + std::to_string(m.ndim() >= 2 ? m.shape(1) : 0) + "x" +
                          std::to_string(m.ndim() >= 1 ? m.shape(0) : 0) + ", the image " +
                          std::to_string(image.width) + "x" + std::to_string(image.height));
  const auto* p = static_cast<const uint8_t*>(m.data());
  // The values are copied, so the bool rescaling below does not write into the caller's mask.
  bytes->assign(p, p + size_t(image.width) * size_t(image.height));
  // numpy stores True as the byte 1, which as a selection would be close to nothing, so it becomes
  // 255.
  if (isBool)
    for (uint8_t& b : *bytes) b = b ? 255 : 0;
  return true;
}

// The pixel block of a finished run's picture (up to kKeptPictureBytes), kept for the next run:
// a fresh block of many megabytes is faulted in a page at a time on its first touch, on one
// thread, which costs more than the copy into it. One run at a time takes it; a run meanwhile
// makes its own. The lock is only tried, never waited for, so that a child forked while another
// thread held it is not left waiting on it.
constexpr size_t kKeptPictureBytes = size_t(64) << 20;
std::mutex gKeptPictureLock;
std::vector<uint8_t> gKeptPicture;

// Runs a filter over an image argument and returns the filtered copy; *figures, when not null,
// receives what the run recorded.
py::array RunOn(const std::string& filter, const ImageArgument& image, const std::string& prefs,
                const std::vector<uint8_t>* mask, const int32_t* rect,
                const std::vector<FilterSettingText>* settings = nullptr,
                FilterRunReport* report = nullptr) {
  FilterRunReport ignored;
  Picture picture;
  HostOutcome outcome;
  {
    py::gil_scoped_release unlocked;
    {
      std::unique_lock<std::mutex> hold(gKeptPictureLock, std::try_to_lock);
      if (hold.owns_lock()) picture.pixels.swap(gKeptPicture);
    }
    if (!PictureFromArray(image.array.data(), image.bits, image.height, image.width, image.channels,
                          &picture)) {
      outcome = HostBadArgument("the image cannot be filtered");
    } else {
      outcome = ModuleRunFilter(filter, prefs, mask, rect, settings, &picture, report ? report : &ignored);
    }
  }
  if (outcome.kind != kHostDone) Raise(outcome);
  py::array out = ArrayLike(image, picture);
  if (picture.pixels.capacity() <= kKeptPictureBytes) {
    std::unique_lock<std::mutex> hold(gKeptPictureLock, std::try_to_lock);
    if (hold.owns_lock()) picture.pixels.swap(gKeptPicture);
  }
  return out;
}

// The keyword settings as the host program's --set NAME=VALUE items: a str as it is, a number
// (int, float, numpy scalars; bool too) as Python writes it, so that the host program's range
// checks and sentences apply to them unchanged. Other values raise TypeError.
std::vector<FilterSettingText> SettingsArgument(const py::kwargs& settings) {
  std::vector<FilterSettingText> out;
  py::object real;  // numbers.Real, looked up for the first number only
  for (auto item : settings) {
    FilterSettingText t;
    t.name = py::str(item.first);
    t.hasValue = true;
    const py::handle value = item.second;
    if (py::isinstance<py::str>(value)) {
      t.value = value.cast<std::string>();
    } else if (py::isinstance(value, real ? real : (real = py::module_::import("numbers").attr("Real")))) {
      t.value = py::str(value);
    } else {
      throw py::type_error("setting '" + t.name + "' takes a str or a number, not " +
                           std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    out.push_back(t);
  }
  return out;
}

// The figures of a run as a dict: min, max, mean (the real result before scaling); for correlate
// also peak, peak_x and peak_y (its column and row). Empty when the filter records none.
py::dict FiguresDict(const FilterRunReport& f) {
  py::dict d;
  if (!f.recorded) return d;
  d["min"] = f.figures.min;
  d["max"] = f.figures.max;
  d["mean"] = f.figures.mean;
  if (f.figures.hasPeak) {
    d["peak"] = f.figures.peak;
    d["peak_x"] = f.figures.peakX;
    d["peak_y"] = f.figures.peakY;
  }
  return d;
}

py::object Run(const std::string& filter, const py::object& image, const py::object& prefs,
               const py::object& mask, const py::object& rect, bool wantFigures,
               const py::kwargs& settings) {
  CheckFilterName(filter);
  const std::vector<FilterSettingText> settingTexts = SettingsArgument(settings);
  const ImageArgument in = ImageArgumentOf(image, "image");
  std::vector<uint8_t> maskBytes;
  const bool haveMask = MaskArgument(mask, in, &maskBytes);
  int32_t r[4] = {0, 0, 0, 0};
  if (!rect.is_none()) {
    const std::vector<int64_t> v = RectArgument(rect);
    for (int i = 0; i < 4; ++i) {
      if (v[size_t(i)] < -32768 || v[size_t(i)] > 32767)
        throw py::value_error("the rectangle lies outside the " + std::to_string(in.width) + "x" +
                              std::to_string(in.height) + " image");
      r[i] = int32_t(v[size_t(i)]);
    }
  }
  FilterRunReport figures{};
  py::array out = RunOn(filter, in, PrefsArgument(prefs), haveMask ? &maskBytes : nullptr,
                        rect.is_none() ? nullptr : r, &settingTexts, &figures);
  if (!wantFigures) return out;
  return py::make_tuple(out, FiguresDict(figures));
}

// Stores the mark and checks that its files hold it: the store filter reports no failure to
// write them, and a store that did not happen must not pass for one. The store and its check run
// under one hold of the process-wide lock, so that runs and stores on other threads wait their
// turn instead of coming between them. A mark with no pixel stored as white (a 0/1 image) is
// stored, with a warning first.
void Store(const py::object& mark, const py::object& prefs) {
  const ImageArgument in = ImageArgumentOf(mark, "mark", true);
  const std::string folder = PrefsArgument(prefs);
  if (!HasFullWhitePixel(in) &&
      PyErr_WarnEx(PyExc_UserWarning, "the mark has no full-white pixel; a 0/1 image? multiply by 255", 1) < 0)
    throw py::error_already_set();  // warnings turned into errors: nothing is stored
  HostOutcome outcome;
  {
    py::gil_scoped_release unlocked;
    Picture picture;
    if (!PictureFromArray(in.array.data(), in.bits, in.height, in.width, in.channels, &picture))
      outcome = HostBadArgument("the mark cannot be stored");
    else
      outcome = ModuleStore(folder, &picture);
  }
  if (outcome.kind != kHostDone) Raise(outcome);
}

// The thread count of the transforms: the module's own (FFTSetThreads) and the plug-ins' (each
// carries its own toolkit, which reads MASKKIT_THREADS at every transform). 0 is automatic.
// The environment is changed under the process-wide lock, so no run reads it meanwhile, and
// Python's os.environ is kept in step with it.
void SetThreads(int64_t n) {
  if (n < 0 || n > kFFTMaxThreads)
    throw py::value_error("threads must be 0 (automatic) to " + std::to_string(kFFTMaxThreads));
  const std::string text = std::to_string(n);
  {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(HostProcessLock());
    FFTSetThreads(int32_t(n));
    if (n == 0)
      ::unsetenv("MASKKIT_THREADS");
    else
      ::setenv("MASKKIT_THREADS", text.c_str(), 1);
  }
  // os.environ's own copy of the environment (its item assignment would call putenv again,
  // outside the lock).
  py::object environ = py::module_::import("os").attr("environ");
  if (py::hasattr(environ, "_data") && py::hasattr(environ, "encodekey")) {
    py::object data = environ.attr("_data"), key = environ.attr("encodekey")(py::str("MASKKIT_THREADS"));
    if (n == 0)
      data.attr("pop")(key, py::none());
    else
      data[key] = environ.attr("encodevalue")(py::str(text));
  }
}

// Discards the second image and checks that neither of its files is left.
void Discard(const py::object& prefs) {
  const std::string folder = PrefsArgument(prefs);
  HostOutcome outcome;
  {
    py::gil_scoped_release unlocked;
    Picture pixel;  // discard needs no image: one black grey pixel
    pixel.width = pixel.height = 1;
    pixel.pixels.assign(1, 0);
    FilterRunReport report{};
    outcome = ModuleRunFilter("discard", folder, nullptr, nullptr, nullptr, &pixel, &report);
    if (outcome.kind == kHostDone || DiscardFoundNothing(outcome, report.operationCode))
      outcome = CheckDiscardedSecondImage(ModulePrefs(folder));
  }
  if (outcome.kind != kHostDone) Raise(outcome);
}

py::object Second(const py::object& prefs, int depth) {
  if (depth != 8 && depth != 16) throw py::value_error("depth is 8 or 16");
  const std::string folder = PrefsArgument(prefs);
  Picture picture;
  bool present = false;
  HostOutcome outcome;
  {
    py::gil_scoped_release unlocked;
    outcome = ReadSecondImage(ModulePrefs(folder), depth, &picture, &present);
  }
  if (outcome.kind != kHostDone) Raise(outcome);
  if (!present) return py::none();
  std::vector<py::ssize_t> shape = {picture.height, picture.width};
  if (picture.colourPlanes > 1) shape.push_back(picture.colourPlanes);
  const size_t count = size_t(picture.width) * size_t(picture.height) * size_t(picture.colourPlanes);
  if (depth == 8) {
    py::array_t<uint8_t> out(shape);
    std::memcpy(out.mutable_data(), picture.pixels.data(), count);
    return out;
  }
  py::array_t<uint16_t> out(shape);
  const auto* s = reinterpret_cast<const uint16_t*>(picture.pixels.data());
  uint16_t* d = out.mutable_data();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = s[i] > 32768 ? 32768u : s[i];
    d[i] = uint16_t((v * 65535u + 16384u) / 32768u);
  }
  return out;
}

// ---- files, through the host program --------------------------------------------------------
// The lines the program wrote to standard error, each without the program's "maskkit: ".
py::list ProgramLines(const std::string& text) {
  py::list lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.compare(0, 9, "maskkit: ") == 0) line.erase(0, 9);
    if (!line.empty()) lines.append(py::str(line));
    start = end + 1;
  }
  return lines;
}

// Runs `maskkit run` on files: the host program itself, so that what it reads, refuses, keeps,
// writes and says is the program's own. Returns the notes it gave; a failure raises
// maskkit.Error with its message and its exit status in `code` (1 failed, 2 usage, 130 and up
// stopped by a signal); nothing is written then (the program's rule).
py::list RunFile(const std::string& filter, const py::object& input, const py::object& output,
                 const py::object& prefs, const py::object& mask, const py::object& rect, bool force,
                 const py::object& compress, const py::kwargs& settings) {
  CheckFilterName(filter);
  const std::vector<FilterSettingText> settingTexts = SettingsArgument(settings);
  const std::string program = ModuleProgram();
  if (program.empty())
    Raise(HostFailed(fnfErr, "the host program maskkit was not found (set MASKKIT_PROGRAM to its path)"));
  py::module_ os = py::module_::import("os");
  auto pathOf = [&](const py::object& p, const char* what) {
    std::string text = py::str(os.attr("fsdecode")(os.attr("fspath")(p)));
    if (text.find('\0') != std::string::npos)
      throw py::value_error(std::string("the ") + what + " path has a NUL character in it");
    return text;
  };
  py::list argv;
  argv.append(program);
  argv.append("run");
  const std::string library = FindPlugin(filter, ModulePluginFolders());
  if (filter.find('/') == std::string::npos && !library.empty()) {
    // The plug-in the module itself would run.
    argv.append("--plugins");
    argv.append(library.substr(0, library.rfind('/')));
  }
  if (!prefs.is_none()) {
    argv.append("--prefs");
    argv.append(PrefsArgument(prefs));
  }
  if (!mask.is_none()) {
    argv.append("--mask");
    argv.append(pathOf(mask, "mask"));
  }
  if (!rect.is_none()) {
    const std::vector<int64_t> v = RectArgument(rect);
    argv.append("--rect");
    argv.append(std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
                std::to_string(v[3]));
  }
  if (force) argv.append("--force");
  if (!compress.is_none()) {
    argv.append("--compress");
    argv.append(py::str(compress));
  }
  for (const FilterSettingText& t : settingTexts) {
    if (t.value.find('\0') != std::string::npos)
      throw py::value_error("setting '" + t.name + "' has a NUL character in it");
    argv.append("--set");
    argv.append(t.name + "=" + t.value);
  }
  argv.append("--");
  argv.append(filter);
  argv.append(pathOf(input, "input"));
  if (!output.is_none()) argv.append(pathOf(output, "output"));
  py::object subprocess = py::module_::import("subprocess");
  py::object done = subprocess.attr("run")(argv, py::arg("stdin") = subprocess.attr("DEVNULL"),
                                           py::arg("capture_output") = true);
  const int status = done.attr("returncode").cast<int>();
  const std::string errors = py::bytes(done.attr("stderr"));
  py::list lines = ProgramLines(errors);
  if (status == 0) return lines;
  std::string message;
  for (auto line : lines) message += (message.empty() ? "" : "\n") + std::string(py::str(line));
  if (message.empty()) message = "maskkit run ended with status " + std::to_string(status);
  Raise(HostFailed(int16_t(status < 0 ? 128 - status : status), message));
}

// ---- Fourier transforms ---------------------------------------------------------------------
enum class Kernel { kForward, kInverse, kRealForward, kRealInverse };

// log2 of a supported row length, or -1.
int32_t LogLength(py::ssize_t n, int32_t minimumM) {
  // The largest exponent is included. A length of 1024 gives 10, while 1000 equals no power of two
  // and falls through to -1.
  for (int32_t m = minimumM; m <= kFFTMaxM; ++m)
    if (py::ssize_t(1) << m == n) return m;
  return -1;
}

py::array RowTransform(const py::object& data, Kernel kernel) {
  const bool real = kernel == Kernel::kRealForward || kernel == Kernel::kRealInverse;
  const bool isComplex = !real && py::isinstance<py::array_t<std::complex<float>>>(data);
  if (!isComplex && !py::isinstance<py::array_t<float>>(data))
    throw py::type_error(real ? "the real transforms take float32 arrays"
                              : "the complex transforms take complex64 arrays, or float32 arrays of "
                                "interleaved real and imaginary parts");
  py::array in = isComplex
      ? py::array(py::array_t<std::complex<float>, py::array::c_style | py::array::forcecast>::ensure(data))
      : py::array(py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(data));
  if (in.ndim() < 1) throw py::value_error("the transforms take arrays of rows (at least 1 dimension)");
  const py::ssize_t last = in.shape(in.ndim() - 1);
  const py::ssize_t points = real || isComplex ? last : last / 2;
  const int32_t m = (!real && !isComplex && last % 2 != 0) ? -1
                    : LogLength(points, real ? kFFTMinRealM : kFFTMinComplexM);
  if (m < 0)
    throw py::value_error(std::string("the row length must be a power of two from ") +
                          (real ? "16" : "8") + " to 524288 " +
                          (real ? "samples" : "complex values") + " (got " + std::to_string(points) + ")");
  const py::ssize_t rows = points == 0 ? 0 : in.size() / last;
  if (rows > INT32_MAX) throw py::value_error("too many rows");
  std::vector<py::ssize_t> shape(in.shape(), in.shape() + in.ndim());
  py::array out = isComplex ? py::array(py::array_t<std::complex<float>>(shape))
                            : py::array(py::array_t<float>(shape));
  float* samples = static_cast<float*>(out.mutable_data());
  const float* source = static_cast<const float*>(in.data());
  const size_t floats = size_t(in.size()) * (isComplex ? 2 : 1);
  OSErr err = noErr;
  {
    py::gil_scoped_release unlocked;
    const int32_t n = int32_t(points);
    std::vector<float> table(size_t(FFTCosineTableLength(n)));
    int32_t checkM = 0;
    err = real ? rFFTInit(&checkM, n, table.data()) : FFTInit(&checkM, n, table.data());
    if (err == noErr && rows > 0) {
      // The rows are copied into the fresh result by the threads that transform them.
      int32_t kind = kFFTForwardComplex;
      switch (kernel) {
        case Kernel::kForward: kind = kFFTForwardComplex; break;
        case Kernel::kInverse: kind = kFFTInverseComplex; break;
        case Kernel::kRealForward: kind = kFFTForwardReal; break;
        case Kernel::kRealInverse: kind = kFFTInverseReal; break;
      }
      err = _FFTRowsFrom(kind, source, samples, m, int32_t(rows), table.data());
    } else if (err == noErr) {
      std::memcpy(samples, source, floats * sizeof(float));
    }
  }
  if (err != noErr) Raise(HostFailed(err, "the transform failed with result code " + std::to_string(err)));
  return out;
}

// A 2-D image argument as complex64 values: float32 H x W (real), float32 H x W x 2 (real and
// imaginary) or complex64 H x W.
py::array_t<std::complex<float>> ComplexImageOf(const py::object& data) {
  // The result is a new array in every case, even for contiguous complex64 input, because
  // Transform2D overwrites it and ensure may hand back the caller's own array.
  if (py::isinstance<py::array_t<std::complex<float>>>(data)) {
    auto in = py::array_t<std::complex<float>, py::array::c_style | py::array::forcecast>::ensure(data);
    if (in.ndim() != 2) throw py::value_error("a complex64 image must be H x W");
    std::vector<py::ssize_t> shape = {in.shape(0), in.shape(1)};
    py::array_t<std::complex<float>> out(shape);
    std::memcpy(out.mutable_data(), in.data(), size_t(in.size()) * sizeof(std::complex<float>));
    return out;
  }
  if (!py::isinstance<py::array_t<float>>(data))
    throw py::type_error("the 2-D transforms take float32 (H x W, or H x W x 2) or complex64 (H x W) arrays");
  auto in = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(data);
  // Three dimensions are taken as pairs only when the last axis is exactly 2; a two-dimensional H
  // x 2 array is a real image two columns wide.
  const bool pairs = in.ndim() == 3 && in.shape(2) == 2;
  if (in.ndim() != 2 && !pairs)
    throw py::value_error("a float32 image must be H x W (real) or H x W x 2 (real, imaginary)");
  std::vector<py::ssize_t> shape = {in.shape(0), in.shape(1)};
  py::array_t<std::complex<float>> out(shape);
  const float* s = in.data();
  float* d = reinterpret_cast<float*>(out.mutable_data());
  const size_t n = size_t(in.shape(0)) * size_t(in.shape(1));
  for (size_t i = 0; i < n; ++i) {
    // A std::complex<float> is stored as its real part followed by its imaginary part, so value i
    // occupies floats 2i and 2i + 1. Real input gets an imaginary part of zero.
    d[2 * i] = pairs ? s[2 * i] : s[i];
    d[2 * i + 1] = pairs ? s[2 * i + 1] : 0.0f;
  }
  return out;
}

// Whether the transform of an H x W image runs on plain memory (_FFTPixelsFT): the sides the
// in-memory path of the toolkit takes, in single precision; that path's bytes, without a
// working image.
bool PlainMemoryTransform(py::ssize_t height, py::ssize_t width, bool useDouble) {
  auto side = [](py::ssize_t n) { return n >= 64 && n <= 16384 && (n & (n - 1)) == 0; };
  return !useDouble && side(height) && side(width);
}

py::array Transform2D(const py::object& data, bool inverse, bool useDouble) {
  if (py::isinstance<py::array_t<std::complex<float>>>(data)) {
    // A complex64 image is read where it is: the first pass writes the result array.
    auto in = py::array_t<std::complex<float>, py::array::c_style | py::array::forcecast>::ensure(data);
    if (in.ndim() == 2 && PlainMemoryTransform(in.shape(0), in.shape(1), useDouble)) {
      std::vector<py::ssize_t> shape = {in.shape(0), in.shape(1)};
      py::array_t<std::complex<float>> out(shape);
      const float* source = reinterpret_cast<const float*>(in.data());
      float* samples = reinterpret_cast<float*>(out.mutable_data());
      HostOutcome done;
      {
        py::gil_scoped_release unlocked;
        done = ModuleTransformPixels(source, samples, int32_t(shape[0]), int32_t(shape[1]), inverse);
      }
      if (done.kind == kHostDone) return out;
    }
  }
  py::array_t<std::complex<float>> values = ComplexImageOf(data);
  if (values.ndim() == 2 && PlainMemoryTransform(values.shape(0), values.shape(1), useDouble)) {
    float* samples = reinterpret_cast<float*>(values.mutable_data());
    HostOutcome done;
    {
      py::gil_scoped_release unlocked;
      done = ModuleTransformPixels(samples, samples, int32_t(values.shape(0)),
                                   int32_t(values.shape(1)), inverse);
    }
    if (done.kind == kHostDone) return values;
  }
  if (values.shape(0) > INT32_MAX || values.shape(1) > INT32_MAX)
    throw py::value_error("the image is too large");
  float* samples = reinterpret_cast<float*>(values.mutable_data());
  const int32_t height = int32_t(values.shape(0)), width = int32_t(values.shape(1));
  HostOutcome outcome;
  {
    py::gil_scoped_release unlocked;
    outcome = ModuleTransform2D(samples, height, width, inverse, useDouble);
  }
  if (outcome.kind != kHostDone) Raise(outcome);
  return values;
}

const char kModuleDoc[] =
    "maskkit: the maskkit filter plug-ins on numpy arrays, and the toolkit's Fourier transforms.\n"
    "\n"
    "Images are uint8 or uint16 arrays: H x W grey, H x W x 2 grey and alpha, H x W x 3 RGB,\n"
    "H x W x 4 RGB and alpha. uint16 samples 0..65535 are handed to the filters as 0..32768\n"
    "(32768 full white); a sample the filter leaves unchanged comes back exactly as it was.\n"
    "The second image and the run preferences live in a preferences folder: prefs=None is the\n"
    "host program's default ($XDG_CONFIG_HOME/maskkit/Preferences).\n"
    "\n"
    "Threads: the interpreter's lock is released while a filter or a transform runs, but the\n"
    "plug-ins and the host keep process-wide state, so the module runs one filter, second-image\n"
    "read or 2-D transform at a time per process (other calls wait for it); the row kernels\n"
    "(ffts, iffts, rffts, riffts) run in parallel. For parallel filtering use processes\n"
    "(multiprocessing, or Dask workers) sharing one preferences folder; store the second image\n"
    "before the batch starts, not during it. A run is not interrupted: Ctrl-C (KeyboardInterrupt)\n"
    "takes effect when it returns. os.fork() waits for a run in progress on another thread.\n"
    "set_threads(n) sets the transforms' threads (the plug-ins' through MASKKIT_THREADS).\n"
    "\n"
    "Files: run_file(filter, input, output, ...) is the host program's `maskkit run` itself,\n"
    "with its formats, kept metadata, refusals and sentences.\n"
    "\n"
    "The frequency-domain filters take their settings as keywords, as the host program's\n"
    "--set NAME=VALUE (run('wiener', image, k=0.01)); run(..., figures=True) also returns the\n"
    "figures the run recorded (see help(maskkit.run)).\n"
    "\n"
    "Failures the host or a filter reports raise maskkit.Error (its code attribute holds the\n"
    "result code); bad arguments raise ValueError or TypeError.";

}  // namespace

PYBIND11_MODULE(maskkit, m) {
  m.doc() = kModuleDoc;
  gError = PyErr_NewExceptionWithDoc(
      "maskkit.Error", "A failure the host or a filter reports; `code` holds the result code.",
      PyExc_RuntimeError, nullptr);
  if (!gError) throw py::error_already_set();
  m.attr("Error") = py::reinterpret_borrow<py::object>(gError);

  m.def("run", &Run, py::arg("filter"), py::arg("image"), py::kw_only(), py::arg("prefs") = py::none(),
        py::arg("mask") = py::none(), py::arg("rect") = py::none(), py::arg("figures") = false,
        "run(filter, image, *, prefs=None, mask=None, rect=None, figures=False, **settings)\n"
        "    -> array, or (array, dict) with figures=True\n\n"
        "Runs the plug-in `filter` (a name such as 'overlay', or a library path) on a copy of\n"
        "`image` and returns the copy.\n\n"
        "image: a uint8 or uint16 numpy array, H x W (grey), H x W x 1, H x W x 2 (grey and\n"
        "alpha), H x W x 3 (RGB) or H x W x 4 (RGB and alpha), 1 to 32767 rows and columns; any\n"
        "strides or alignment (copied once, after its shape is checked). uint16 samples 0..65535\n"
        "are the filters' 0..32768; unchanged samples come back exactly. The result has the\n"
        "image's dtype and shape.\n\n"
        "Raises TypeError for another dtype (or an unknown setting), ValueError for a bad shape,\n"
        "mask, rect, setting value, a path with a NUL, or a plug-in not found; maskkit.Error\n"
        "(a RuntimeError; .code holds the result code) for what the host or the filter reports,\n"
        "in the host program's sentences (e.g. no second image stored: code -43).\n\n"
        "mask: H x W uint8 selection (255 takes the filtered\n"
        "sample, 0 keeps the original, between them a proportional mix) or bool. rect: (x, y,\n"
        "width, height) filters that rectangle only.\n\n"
        "settings: the frequency filters' settings, as the host program's --set NAME=VALUE\n"
        "(see `maskkit list`), each a str or a number, e.g.\n"
        "    run('convolve', photo, padding='zero', scaling='stretch')\n"
        "    run('wiener', blurred, k=0.01)     run('deconvolve', blurred, threshold='high')\n"
        "A value out of range or not among the choices raises ValueError, a name the filter does\n"
        "not have raises TypeError (naming its settings), each with the host program's sentence;\n"
        "the other plug-ins have no settings.\n\n"
        "figures=True returns (array, figures): the dict the run recorded, for the frequency\n"
        "filters 'min', 'max' and 'mean' of the real result before it is scaled into the image's\n"
        "range (the spectrum's in log power), for correlate also 'peak' (the greatest\n"
        "correlation, -1..1) and its position 'peak_x', 'peak_y' (column and row in image\n"
        "pixels: the template's centre over the best match); empty for the other plug-ins.");
  m.def("store", &Store, py::arg("mark"), py::kw_only(), py::arg("prefs") = py::none(),
        "store(mark, *, prefs=None): keeps `mark` as the second image (at 8 and 16 bits).\n\n"
        "mark: uint8, uint16 or bool (True is white, 255), H x W or H x W x C (C = 1 to 4). A mark\n"
        "with no full-white pixel (255, 65535) warns: a 0/1 image is almost black; multiply it by\n"
        "255. Waits for runs on other threads; the stored files are checked under the same lock\n"
        "(maskkit.Error when they do not hold the mark).");
  m.def("set_threads", &SetThreads, py::arg("n"),
        "set_threads(n): threads for the transforms of the module and of the plug-ins' runs\n"
        "(the frequency filters); 0 = automatic (one per processor this process may use). Also\n"
        "sets MASKKIT_THREADS in the environment (unsets it for 0), which the plug-ins and child\n"
        "processes read.");
  m.def("threads", &FFTThreadCount,
        "threads() -> the thread count the next transform uses (set_threads, else\n"
        "MASKKIT_THREADS, else one per processor).");
  m.def("discard", &Discard, py::kw_only(), py::arg("prefs") = py::none(),
        "discard(*, prefs=None): deletes the stored second image.");
  m.def("second", &Second, py::kw_only(), py::arg("prefs") = py::none(), py::arg("depth") = 8,
        "second(*, prefs=None, depth=8) -> array or None\n\n"
        "The stored second image (uint8 for depth 8, uint16 for 16: the 16-bit copy's 0..32768\n"
        "mapped to 0..65535), or None when none is stored.");
  m.def("run_file", &RunFile, py::arg("filter"), py::arg("input"), py::arg("output") = py::none(), py::kw_only(),
        py::arg("prefs") = py::none(), py::arg("mask") = py::none(), py::arg("rect") = py::none(),
        py::arg("force") = false, py::arg("compress") = py::none(),
        "run_file(filter, input, output=None, *, prefs=None, mask=None, rect=None, force=False,\n"
        "         compress=None, **settings) -> list of notes\n\n"
        "Filters the image file `input` into `output` exactly as `maskkit run` does, by running\n"
        "the host program itself (found beside the module, else on PATH; MASKKIT_PROGRAM names\n"
        "it): the same formats and pages, the same metadata kept (resolution, profile,\n"
        "compression, text, a PNG's chunks), the same refusals and sentences. output=None writes\n"
        "beside input (photo-overlay.tif); an existing output is refused unless force=True. mask\n"
        "is a file (an 8-bit grey image of input's size), rect (x, y, width, height), compress\n"
        "a TIFF compression (none, lzw, deflate, packbits); settings as run's, as --set.\n"
        "Returns the notes the program gave (each line without 'maskkit: '). A failure raises\n"
        "maskkit.Error with the program's message; its code is the program's exit status (1\n"
        "failed, 2 usage, 128 + N stopped by signal N), and nothing is written.");
  m.def("plugins", &ModulePluginNames, "plugins() -> list of the plug-in names found");
  m.def("plugin_folders", &ModulePluginFolders, "plugin_folders() -> the folders searched, in order");
  m.def("default_prefs", &ModuleDefaultPrefs, "default_prefs() -> the default preferences folder");

  m.def("ffts", [](const py::object& d) { return RowTransform(d, Kernel::kForward); }, py::arg("data"),
        "ffts(data) -> array: forward complex transform of each row (last axis), unscaled.\n"
        "complex64 rows of N values, or float32 rows of 2N interleaved real and imaginary parts;\n"
        "N a power of two from 8 to 524288.");
  m.def("iffts", [](const py::object& d) { return RowTransform(d, Kernel::kInverse); }, py::arg("data"),
        "iffts(data) -> array: inverse of ffts, scaled by 1/N.");
  m.def("rffts", [](const py::object& d) { return RowTransform(d, Kernel::kRealForward); },
        py::arg("data"),
        "rffts(data) -> float32 array: forward transform of each float32 row of N reals (N a power\n"
        "of two from 16) into the packed spectrum Re X0, Re X(N/2), Re X1, Im X1, ...");
  m.def("riffts", [](const py::object& d) { return RowTransform(d, Kernel::kRealInverse); },
        py::arg("data"), "riffts(data) -> float32 array: inverse of rffts, scaled by 1/N.");
  m.def("forward_ft", [](const py::object& d, bool dbl) { return Transform2D(d, false, dbl); },
        py::arg("image"), py::kw_only(), py::arg("double") = false,
        "forward_ft(image, *, double=False) -> complex64 H x W\n\n"
        "2-D forward transform, unscaled, zero frequency at (H/2, W/2). image: float32 H x W,\n"
        "float32 H x W x 2 or complex64 H x W; both sides powers of two from 8.");
  m.def("inverse_ft", [](const py::object& d, bool dbl) { return Transform2D(d, true, dbl); },
        py::arg("spectrum"), py::kw_only(), py::arg("double") = false,
        "inverse_ft(spectrum, *, double=False) -> complex64 H x W: inverse of forward_ft, scaled by 1/(W H).");
}
