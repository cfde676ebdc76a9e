// The ImageJ host's native side: the JNI functions behind maskkit.imagej.MaskkitNative. ImageJ
// hands over one slice's samples as its processors hold them (8-bit bytes, 16-bit shorts, RGB
// ints), and a run of a filter of the family happens here over a plain picture, through the host
// layer exactly as the host program runs one page: the plug-in found where the other hosts find
// it, settings checked as `--set` checks them, the selection's bounds as the filter rectangle and
// its mask blended as `--mask` blends, the preferences folder DefaultPrefsFolder(). 16-bit samples
// map 0..65535 to the interface's 0..32768 as the host program maps 16-bit files, and a sample
// the filter leaves alone comes back as ImageJ had it.
//
// One filter runs at a time in the process: a loaded plug-in keeps global state (its data slot,
// its copy of the platform), so every call takes one lock. Plug-ins are loaded on first use and
// kept loaded, with their data slots, as a host keeps them. The progress and abort hooks call
// back into the Java object handed to the run, on the run's own thread.
//
// Relies on hostkit (documents.h, plugins.h, settings.h, sentences.h, picture.h), the host driver and the
// frequency filters' settings table; and on JNI.
#include <dirent.h>
#include <dlfcn.h>
#include <jni.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frequency/frequency_settings.h"
#include "host/host_descriptors.h"
#include "host/host_driver.h"
#include "hostkit/settings.h"
#include "hostkit/picture.h"
#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "hostkit/preferences.h"
#include "hostkit/sentences.h"

namespace {

std::mutex gLock;                             // one call at a time (see the top)
std::map<std::string, HostPlugin>* gPlugins;  // loaded plug-ins by library path, kept

constexpr int16_t kStoreCode = 3, kDiscardCode = 4;

std::string DirOf(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

// The folders searched for plug-ins: beside this library's real file in the build tree
// (build/imagej/../plugins), then the host program's ($MASKKIT_PLUGIN_PATH, the installed
// prefix's lib/maskkit/plugins).
std::vector<std::string> Folders() {
  std::vector<std::string> folders;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&Folders), &info) != 0 && info.dli_fname) {
    char resolved[4096];
    folders.push_back(DirOf(::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname) + "/../plugins");
  }
  for (const std::string& f : PluginFolders("", "")) folders.push_back(f);
  return folders;
}

// The loaded plug-in of a member's name; null with the sentence in *why.
HostPlugin* PluginNamed(const std::string& name, std::string* why) {
  const std::string path = name.find('/') == std::string::npos ? FindPlugin(name, Folders()) : std::string();
  if (path.empty()) {
    *why = "no plug-in '" + name + "' found (looked in";
    for (const std::string& f : Folders()) *why += " " + f;
    *why += ")";
    return nullptr;
  }
  if (!gPlugins) gPlugins = new std::map<std::string, HostPlugin>();
  auto found = gPlugins->find(path);
  if (found != gPlugins->end()) return &found->second;
  HostPlugin loaded{};
  if (HostLoadPlugin(path.c_str(), &loaded) != noErr) {
    *why = "cannot load the plug-in " + path + ": " + HostLoadError();
    return nullptr;
  }
  return &((*gPlugins)[path] = loaded);
}

// Why the plug-in cannot run on a picture of this kind (the host program's sentences), or "".
// `palette`: an 8-bit image whose values index a colour table.
std::string Refusal(const HostPlugin* plugin, const std::string& name, const Picture& kind, bool palette) {
  const PluginProperties* p = plugin->properties;
  const std::string worksOn = name + " works on " + DescribeOperatedModes(OperatedModes(p->supportedModes)) + "; this is ";
  if (palette) return worksOn + "an 8-bit image with a colour table (Image > Type > RGB Color makes it RGB)";
  HostDocument doc{};
  doc.imageMode = DocumentModeOf(kind);
  doc.depth = kind.bits;
  doc.planes = int16_t(kind.Planes());
  if (doc.imageMode < 0) return DescribePicture(kind) + " images are not supported";
  if (!HostAcceptsDocument(p, &doc))
    return std::string(p->name) + " does not accept " + DescribePicture(kind) + " images (it accepts " +
           DescribeModes(p->supportedModes) + ")";
  if (!ModeIsOperated(doc.imageMode))  // the filter would hand it back untouched
    return worksOn + std::to_string(kind.bits) + "-bit " + ImageModeName(kind.mode);
  return std::string();
}

// A picture of ImageJ's kind: bits 8 (bytes), 16 (shorts) or 24 (RGB ints), 32 (floats).
Picture KindOf(int bits, int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = int16_t(bits == 24 ? 8 : bits);
  p.mode = bits == 24 ? kImageRGB : kImageGrey;
  p.colourPlanes = bits == 24 ? 3 : 1;
  return p;
}

// ---- JNI helpers -----------------------------------------------------------------------------
std::string Text(JNIEnv* env, jstring s) {
  if (!s) return std::string();
  const char* c = env->GetStringUTFChars(s, nullptr);
  std::string out = c ? c : "";
  if (c) env->ReleaseStringUTFChars(s, c);
  return out;
}

jobjectArray Strings(JNIEnv* env, const std::vector<std::string>& items) {
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray array = env->NewObjectArray(jsize(items.size()), stringClass, nullptr);
  for (size_t i = 0; array && i < items.size(); ++i) {
    jstring s = env->NewStringUTF(items[i].c_str());
    env->SetObjectArrayElement(array, jsize(i), s);
    env->DeleteLocalRef(s);
  }
  return array;
}

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The Java object's progress(double) and cancelled() during a run.
struct Hooks {
  JNIEnv* env;
  jobject target;
  jmethodID progress, cancelled;
};

void OnProgress(void* context, int32_t done, int32_t total) {
  auto* h = static_cast<Hooks*>(context);
  if (!h->progress || total <= 0) return;
  const double f = std::clamp(double(done) / double(total), 0.0, 1.0);
  h->env->CallVoidMethod(h->target, h->progress, jdouble(f));
  if (h->env->ExceptionCheck()) h->env->ExceptionClear();
}

uint8_t OnAbortPoll(void* context) {
  auto* h = static_cast<Hooks*>(context);
  if (!h->cancelled) return 0;
  const jboolean stop = h->env->CallBooleanMethod(h->target, h->cancelled);
  if (h->env->ExceptionCheck()) {
    h->env->ExceptionClear();
    return 1;
  }
  return stop ? 1 : 0;
}

bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
    ::mkdir(folder.substr(0, slash).c_str(), 0755);
  struct stat st;
  return (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) && ::stat(folder.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

// String[] members(): name, title, category and operation code of every plug-in found, in
// folder order and then by name, the first of a name winning.
JNIEXPORT jobjectArray JNICALL Java_maskkit_imagej_MaskkitNative_members(JNIEnv* env, jclass) {
  std::lock_guard<std::mutex> hold(gLock);
  std::vector<std::string> out, seen;
  for (const std::string& folder : Folders()) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n.substr(0, n.size() - 3));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
      std::string why;
      const HostPlugin* plugin = PluginNamed(n, &why);
      if (!plugin) continue;  // not a plug-in of the interface
      seen.push_back(n);
      const PluginProperties* p = plugin->properties;
      out.insert(out.end(), {n, p->name ? p->name : n, p->category ? p->category : "maskkit",
                             std::to_string(p->operationCode)});
    }
  }
  return Strings(env, out);
}

// String[] settings(member): for each setting name, kind ("choice" or "number"), default,
// minimum, maximum, choices ('|'-separated) and help, as the host program's --set takes them.
JNIEXPORT jobjectArray JNICALL Java_maskkit_imagej_MaskkitNative_settings(JNIEnv* env, jclass, jstring member) {
  std::lock_guard<std::mutex> hold(gLock);
  std::string why;
  const HostPlugin* plugin = PluginNamed(Text(env, member), &why);
  const FrequencyFilter* f = plugin ? FrequencyFilterOf(plugin->properties->operationCode) : nullptr;
  std::vector<std::string> out;
  for (int32_t i = 0; f && i < f->count; ++i) {
    const FrequencySetting& s = f->settings[i];
    const bool number = s.kind == kFreqSettingFloat;
    std::string def = Number(s.value);
    if (!number) {  // the choice the default value indexes
      const std::string all = s.choices ? s.choices : "";
      size_t from = 0;
      for (int32_t k = 0; k < int32_t(s.value) && from != std::string::npos; ++k) {
        from = all.find('|', from);
        if (from != std::string::npos) ++from;
      }
      def = from == std::string::npos ? def : all.substr(from, all.find('|', from) - from);
    }
    out.insert(out.end(), {s.name, number ? "number" : "choice", def, Number(s.min), Number(s.max),
                           s.choices ? s.choices : "", s.help ? s.help : ""});
  }
  return Strings(env, out);
}

// String check(member, bits, palette, settings): why the member cannot run on ImageJ's images
// of `bits` (8, 16, 24 RGB, 32 float) or with these NAME=VALUE settings; "" when it can.
JNIEXPORT jstring JNICALL Java_maskkit_imagej_MaskkitNative_check(JNIEnv* env, jclass, jstring member, jint bits,
                                                                   jboolean palette, jobjectArray settings) {
  std::lock_guard<std::mutex> hold(gLock);
  const std::string name = Text(env, member);
  std::string why;
  HostPlugin* plugin = PluginNamed(name, &why);
  if (plugin && plugin->properties->operationCode != kDiscardCode)
    why = Refusal(plugin, name, KindOf(bits, 1, 1), palette != 0);
  if (plugin && why.empty()) {
    std::vector<std::string> sets;
    for (jsize i = 0; settings && i < env->GetArrayLength(settings); ++i)
      sets.push_back(Text(env, static_cast<jstring>(env->GetObjectArrayElement(settings, i))));
    HostScripting scripting;
    PrepareFilterSettings(plugin->properties->operationCode, name, sets, &scripting, &why);
    HostFreeScripting(&scripting);
  }
  return env->NewStringUTF(why.c_str());
}

// String run(member, settings, bits, width, height, pixels, rect, mask, hooks, out): runs the
// member on one slice in place. `pixels` is byte[], short[] or int[] (bits 8, 16, 24); `rect`
// {x, y, width, height} or null for the whole slice; `mask` the selection's bytes over the
// rectangle (255 selected) or null; `hooks` an object with progress(double) and cancelled().
// out[0] receives the result code (0 done, -128 cancelled); out[1] 1 when figures were recorded,
// out[2..4] min, max, mean, out[5] 1 with a correlation peak, out[6..8] its value, column, row.
// Returns the figures' line when done, else the host program's sentence for the failure.
JNIEXPORT jstring JNICALL Java_maskkit_imagej_MaskkitNative_run(JNIEnv* env, jclass, jstring member,
                                                                 jobjectArray settings, jint bits, jint width,
                                                                 jint height, jobject pixels, jintArray rect,
                                                                 jbyteArray mask, jobject hooks, jdoubleArray out) {
  std::lock_guard<std::mutex> hold(gLock);
  double result[9] = {double(paramErr), 0, 0, 0, 0, 0, 0, 0, 0};
  auto finish = [&](const std::string& message) {
    env->SetDoubleArrayRegion(out, 0, 9, result);
    return env->NewStringUTF(message.c_str());
  };
  const std::string name = Text(env, member);
  std::string why;
  HostPlugin* plugin = PluginNamed(name, &why);
  if (!plugin) return finish(why);
  const int16_t code = plugin->properties->operationCode;
  Picture picture = KindOf(bits, width, height);
  if (code == kDiscardCode) picture = KindOf(8, 1, 1);  // discard changes no image: one grey pixel
  if (code != kDiscardCode && !(why = Refusal(plugin, name, picture, false)).empty()) return finish(why);

  std::vector<std::string> sets;
  for (jsize i = 0; settings && i < env->GetArrayLength(settings); ++i)
    sets.push_back(Text(env, static_cast<jstring>(env->GetObjectArrayElement(settings, i))));
  HostScripting scripting;
  const bool settingsGood = PrepareFilterSettings(code, name, sets, &scripting, &why);
  struct FreeScripting {
    HostScripting* s;
    ~FreeScripting() { HostFreeScripting(s); }
  } freeScripting{&scripting};
  if (!settingsGood) return finish(why);

  // The slice's samples in the interface's scale (16-bit ones kept as ImageJ had them).
  const size_t count = size_t(picture.width) * size_t(picture.height);
  picture.pixels.assign(picture.RowBytes() * size_t(picture.height), 0);
  std::vector<jint> rgb;
  if (code != kDiscardCode) {
    if (bits == 8) {
      env->GetByteArrayRegion(static_cast<jbyteArray>(pixels), 0, jsize(count),
                              reinterpret_cast<jbyte*>(picture.pixels.data()));
    } else if (bits == 16) {
      picture.original16.resize(count);
      env->GetShortArrayRegion(static_cast<jshortArray>(pixels), 0, jsize(count),
                               reinterpret_cast<jshort*>(picture.original16.data()));
      auto* s = reinterpret_cast<uint16_t*>(picture.pixels.data());
      for (size_t i = 0; i < count; ++i) s[i] = From16(picture.original16[i]);
    } else {
      rgb.resize(count);
      env->GetIntArrayRegion(static_cast<jintArray>(pixels), 0, jsize(count), rgb.data());
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = uint32_t(rgb[i]);
        picture.pixels[3 * i] = uint8_t(v >> 16);
        picture.pixels[3 * i + 1] = uint8_t(v >> 8);
        picture.pixels[3 * i + 2] = uint8_t(v);
      }
    }
    if (env->ExceptionCheck()) {  // an array shorter than the slice
      env->ExceptionClear();
      return finish("the slice's pixels do not match its size");
    }
  }

  // The selection: its bounds are the filter rectangle, its mask (over the bounds) the blend.
  Rect filterRect{};
  bool haveRect = false;
  std::vector<uint8_t> fullMask;
  if (rect && code != kDiscardCode) {
    jint r[4];
    env->GetIntArrayRegion(rect, 0, 4, r);
    if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0 || int64_t(r[0]) + r[2] > width ||
        int64_t(r[1]) + r[3] > height)
      return finish("the selection lies outside the image");
    filterRect = Rect{int16_t(r[1]), int16_t(r[0]), int16_t(r[1] + r[3]), int16_t(r[0] + r[2])};
    haveRect = true;
    if (mask) {
      if (env->GetArrayLength(mask) != r[2] * r[3]) return finish("the selection's mask does not match its bounds");
      std::vector<jbyte> m(size_t(r[2]) * size_t(r[3]));
      env->GetByteArrayRegion(mask, 0, jsize(m.size()), m.data());
      fullMask.assign(count, 0);
      for (jint y = 0; y < r[3]; ++y)
        std::memcpy(fullMask.data() + size_t(r[1] + y) * size_t(width) + size_t(r[0]), m.data() + size_t(y) * size_t(r[2]),
                    size_t(r[2]));
    }
  }

  const std::string prefs = DefaultPrefsFolder();
  MakeFolders(prefs);  // the plug-in makes the folders inside it itself
  Hooks h{env, hooks, nullptr, nullptr};
  if (hooks) {
    jclass c = env->GetObjectClass(hooks);
    h.progress = env->GetMethodID(c, "progress", "(D)V");
    h.cancelled = env->GetMethodID(c, "cancelled", "()Z");
    if (env->ExceptionCheck()) env->ExceptionClear();
  }
  HostRunOptions options = HostDefaultRunOptions();
  options.preferencesFolder = prefs.c_str();
  options.progressHook = OnProgress;
  options.abortHook = OnAbortPoll;
  options.hookContext = &h;
  if (FilterHasSettings(code)) options.scripting = &scripting;
  const OSErr err = RunFilterOnPicture(plugin, &options, fullMask, haveRect ? &filterRect : nullptr, &picture);
  result[0] = err;
  if (err != noErr) return finish(DescribeFilterResult(err, code));

  // Back into ImageJ's samples (store and discard change none).
  if (code != kStoreCode && code != kDiscardCode) {
    if (bits == 8) {
      env->SetByteArrayRegion(static_cast<jbyteArray>(pixels), 0, jsize(count),
                              reinterpret_cast<const jbyte*>(picture.pixels.data()));
    } else if (bits == 16) {
      const auto* s = reinterpret_cast<const uint16_t*>(picture.pixels.data());
      std::vector<uint16_t> back(count);
      for (size_t i = 0; i < count; ++i) back[i] = Restore16(s[i], picture.original16[i]);
      env->SetShortArrayRegion(static_cast<jshortArray>(pixels), 0, jsize(count),
                               reinterpret_cast<const jshort*>(back.data()));
    } else {
      for (size_t i = 0; i < count; ++i)  // the top byte (unused by ImageJ) stays as it was
        rgb[i] = jint((uint32_t(rgb[i]) & 0xff000000u) | uint32_t(picture.pixels[3 * i]) << 16 |
                      uint32_t(picture.pixels[3 * i + 1]) << 8 | uint32_t(picture.pixels[3 * i + 2]));
      env->SetIntArrayRegion(static_cast<jintArray>(pixels), 0, jsize(count), rgb.data());
    }
  }
  FilterFigures f;
  if (ReadFilterFigures(code, &scripting, &f, picture.bits)) {
    const double figures[8] = {1, f.min, f.max, f.mean, f.hasPeak ? 1.0 : 0.0, f.peak, double(f.peakX), double(f.peakY)};
    std::copy(figures, figures + 8, result + 1);
  }
  return finish(DescribeFilterFigures(code, &scripting, picture.bits));
}

}  // extern "C"
