// Pages too large for the memory a run may use: the document's rows live in a temporary file
// while the filter runs, decoded from the input as the host driver first asks for them (rows
// stored as plain samples are read from the input again instead, and the file keeps only the
// rows the filter changed), and the output page is encoded from them row by row. The temporary file is unlinked as soon as
// it is made, so nothing of it remains however the run ends (failure, Ctrl-C, a crash).
// Relies on the host driver's row-kept documents (host_driver.h), the image files' row readers
// and row-supplied writers (image_file.h), and POSIX pread/pwrite.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "imagefile/image_file.h"

// Memory a page needs in memory: its samples, and its file values beside them at 16 bits.
uint64_t PageWorkingBytes(const ImageFile& page);
// The default memory limit of a run: half of what the machine has available now (at least
// 64 MiB).
int64_t DefaultMemoryLimit();
// Where the temporary rows go: $TMPDIR when set, else the output's folder, else /tmp.
std::string RowFileFolder(const std::string& output);
// A file in `folder` that has no name: it disappears when closed, however the program ends. -1
// with *why when it cannot be made.
int OpenNamelessFile(const std::string& folder, std::string* why);
// All n bytes at offset `at` of the file (interrupted calls retried); false with errno set (ENOSPC
// for a write that writes nothing, EIO for a read past the end).
bool WriteAt(int fd, const void* data, size_t n, off_t at);
bool ReadAt(int fd, void* data, size_t n, off_t at);

// Runs the plug-in on page `page` of `input` with the page's rows kept in a temporary file in
// `folder`, the plug-in's memory capped at `memoryLimit` (its working images then go to their
// files), over the filter rectangle `rect` (null: the whole page), and adds the result to
// `writer` (null: nothing is written). *description gets the page's description and metadata
// (no pixels). Returns the run's result; *written is false, with *why, when the input could not
// be read, the temporary file failed, or the page could not be written.
OSErr RunFilterOnStreamedPage(HostPlugin* plugin, const HostRunOptions* options, int64_t memoryLimit,
                              const Rect* rect, const std::string& input, int32_t page, const std::string& folder,
                              ImageFileWriter* writer, ImageFile* description, std::vector<std::string>* notes,
                              bool* written, std::string* why);
