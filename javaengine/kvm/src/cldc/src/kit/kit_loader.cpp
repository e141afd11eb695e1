// The class path from memory: the class library image built into the program, the suite's
// JAR image ("suite.jar") and the optional images, read through kfile and the SDK's zip
// reader. Suite classes are checked before they are defined.

#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <mutex>

#include "kfile.h"
#include "kit_classcheck.h"
#include "kit_internal.h"
#include "sdk_zip.h"

extern "C" const uint8_t kvm_image_classes[];
extern "C" const int32_t kvm_image_classes_length;

namespace {

std::mutex gArchiveMutex;
ZipArchive *gLibrary = nullptr;            // for the process's life
// An image of the run: its memory file, the zip reader's source over it and the archive.
struct RunImage {
  KFile *file = nullptr;
  ZipSource source{};
  ZipArchive *archive = nullptr;
  std::unordered_map<std::string, uint32_t> sizes;  // lower-cased name -> stated size
};

std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}
std::map<std::string, std::unique_ptr<RunImage>> gRunArchives;  // closed with the run

int kfileSeek(void *user, long offset, int origin) {
  return kfile_seek(static_cast<KFile *>(user), offset, origin) < 0 ? -1 : 0;
}

int kfileRead(void *user, void *buffer, int count) {
  return count <= 0 ? 0 : static_cast<int>(kfile_read(static_cast<KFile *>(user), buffer, 1, static_cast<size_t>(count)));
}

// The image's archive; *run is its record for the images of a run (null for the library).
ZipArchive *archiveOf(const std::string &image, const RunImage **run) {
  *run = nullptr;
  if (image == "classes") {
    if (!gLibrary) gLibrary = zip_open(kvm_image_classes, static_cast<uint32_t>(kvm_image_classes_length), nullptr, zip_inflate_raw);
    return gLibrary;
  }
  auto found = gRunArchives.find(image);
  if (found != gRunArchives.end()) {
    *run = found->second.get();
    return found->second->archive;
  }
  auto entry = std::make_unique<RunImage>();
  entry->file = kfile_open(image.c_str(), "rb");
  if (entry->file && entry->file->length > 0) {
    entry->source = ZipSource{entry->file, static_cast<uint32_t>(entry->file->length), &kfileSeek, &kfileRead};
    entry->archive = zip_openWithFile(&entry->source, nullptr, zip_inflate_raw);
    // The stated sizes, so that an entry is refused at its stated size before inflating.
    const int count = entry->archive ? zip_get_count(entry->archive) : 0;
    for (int i = 0; i < count; ++i) {
      ZipEntryInfo info{};
      if (zip_get_entry_info(entry->archive, i, &info) == 0 && !info.isDirectory)
        entry->sizes.emplace(lower(info.name), info.uncompressedSize);
    }
  }
  ZipArchive *archive = entry->archive;
  *run = entry.get();
  gRunArchives[image] = std::move(entry);
  return archive;
}

}  // namespace

namespace kit {

bool readEntry(const char *image, const char *entry, std::string *out) {
  if (!image || !entry || !out) return false;
  std::lock_guard hold(gArchiveMutex);
  const RunImage *runImage = nullptr;
  ZipArchive *archive = archiveOf(image, &runImage);
  if (runImage) {
    // An entry of an image from outside is read only when its stated size fits the heap.
    auto stated = runImage->sizes.find(lower(entry));
    const int64_t heap = run().heapSize > 0 ? run().heapSize : 0x400000;
    if (stated == runImage->sizes.end()) return false;
    if (stated->second > heap) {
      KVM_LOG("[kvm] %s: entry %s of %u bytes exceeds the heap\n", image, entry, stated->second);
      return false;
    }
  }
  const void *data = nullptr;
  uint32_t size = 0;
  if (!archive || zip_read(archive, entry, &data, &size) != 0 || (!data && size > 0)) return false;
  out->assign(static_cast<const char *>(data), size);
  return true;
}

void closeArchives() {
  std::lock_guard hold(gArchiveMutex);
  for (auto &[name, image] : gRunArchives) {
    if (image->archive) zip_close(image->archive);
    if (image->file) kfile_close(image->file);
  }
  gRunArchives.clear();
}

bool classBytes(const std::string &internalName, std::string *out, bool *fromSuite) {
  const std::string entry = internalName + ".class";
  *fromSuite = false;
  // The class library holds no java/ classes: those are the host machine's.
  if (internalName.rfind("java/", 0) == 0) return false;
  if (readEntry("classes", entry.c_str(), out)) return true;
  if (!readEntry("suite.jar", entry.c_str(), out)) return false;
  *fromSuite = true;
  std::string reason;
  if (!classcheck::suiteClassAllowed(internalName, reinterpret_cast<const uint8_t *>(out->data()), out->size(),
                                     &reason)) {
    KVM_LOG("[kvm] suite class %s refused: %s\n", internalName.c_str(), reason.c_str());
    out->clear();
    return false;
  }
  *out = classcheck::renameTextClasses(classcheck::bindSystemMembers(*out));
  return true;
}

}  // namespace kit
