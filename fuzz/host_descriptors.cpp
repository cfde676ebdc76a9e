// Fuzz target: a host descriptor of arbitrary bytes, read through the host's helpers and its
// read suite as a plug-in reads recorded parameters: every key yielded, every getter tried on
// it. Nothing may be read outside the handle.
#include <cstdint>
#include <cstring>

#include "host/host_descriptors.h"
#include "platform/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Handle d = NewHandle(Size(size));
  if (!d) return 0;
  if (size) std::memcpy(*d, data, size);
  const int32_t count = HostDescriptorCount(d);
  HostDescriptorItem item;
  for (int32_t i = 0; i <= count && i < 256; ++i) (void)HostDescriptorEntry(d, i, &item);
  (void)HostDescriptorFind(d, FourCC("Bmsk"), &item);

  const ReadDescriptorProcs procs = HostReadDescriptorProcs();
  const DescriptorKeyID keys[] = {FourCC("mode"), FourCC("invC"), 0};
  PIReadDescriptor reader = procs.openReadDescriptorProc(d, keys);
  if (reader) {
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32_t flags = 0;
    for (int n = 0; n < 256 && procs.getKeyProc(reader, &key, &type, &flags); ++n) {
      int32_t i32 = 0;
      double real = 0;
      uint8_t b = 0;
      DescriptorEnumID e = 0;
      Handle text = nullptr;
      (void)procs.getIntegerProc(reader, &i32);
      (void)procs.getFloatProc(reader, &real);
      (void)procs.getBooleanProc(reader, &b);
      (void)procs.getEnumeratedProc(reader, &e);
      if (procs.getTextProc(reader, &text) == noErr && text) DisposeHandle(text);
    }
    (void)procs.closeReadDescriptorProc(reader);
  }
  DisposeHandle(d);
  return 0;
}
