// The configuration module: its hooks, where `dvb-conf.xml` is looked for, the check of the
// document and the dispatch of its four sections.
//
// Sources, first accepted wins: the file named by "external-config", then "dvb-conf.xml" in the
// directory named by "external-ui-localpath", then "dvb-conf.xml" of the resource images. A
// document is checked whole before any section is read, so a refused one changes nothing.
//
// libxml2 is shared with the browser engine in this process: the parser is initialised once
// here and never cleaned up by this module (control runs xmlCleanupParser at process exit).
// Parsing never touches the network and loads no external DTD or entity.
//
// Threads: the hooks run on the middleware thread at start-up and shutdown; readers on other
// threads read the records afterwards through the item getters (cfg_items.cpp).
#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

#include "cfg_internal.h"
#include "cfg_items.h"
#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_rdfs.h"

namespace {

constexpr const char *kFileName = "dvb-conf.xml";
constexpr size_t kDirectoryPathSize = 256;
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

ConfigureData *gData = nullptr;
ConfigureApi *gApi = nullptr;

// ConfigureData is one zero-filled block: the four pointers, then the records they point to.
struct DataBlock {
  ConfigureData head;
  SystemConfig system;
  IpNetworkConfig ipNetwork;
  DvbNetworkConfig dvbNetwork;
  ApplicationSetConfig applicationSet;
};

// libxml2 prints some errors (encoding conversion, I/O) through its generic error handler,
// kept per thread (the main thread uses the process-wide one). While a document is read they
// go to the module's log instead of the process's standard error; the handler the thread had
// before (the engine's) is put back afterwards.
void logGenericError(void *, const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  CFG_LOG("[Configure] libxml2: %s", text);
}

class GenericErrorsToLog {
 public:
  GenericErrorsToLog() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, logGenericError);
  }
  ~GenericErrorsToLog() { xmlSetGenericErrorFunc(context_, handler_); }
  GenericErrorsToLog(const GenericErrorsToLog &) = delete;
  GenericErrorsToLog &operator=(const GenericErrorsToLog &) = delete;

 private:
  xmlGenericErrorFunc handler_;
  void *context_;
};

void ensureParser() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

using SectionReader = int (*)(ConfigureData *, xmlNode *);

struct Section {
  const char *name;
  SectionReader read;
};
constexpr Section kSections[] = {
    {"system", parse10System},
    {"ipNetwork", parseXML10ipNetwork},
    {"dvbNetwork", parseXML10dvbNetwork},
    {"applicationSet", parseXML10applicationSet},
};

void parse10(ConfigureData *data, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!cfg::isElement(node)) continue;
    const Section *section = nullptr;
    for (const Section &s : kSections) {
      if (cfg::nameIs(node, s.name)) section = &s;
    }
    if (section) {
      section->read(data, node->children);
    } else {
      CFG_LOG("[Configure][parse10] unknown name:%s.\n", cfg::nameOf(node));
    }
  }
}

// The root's first attribute must be "version" with exactly one text node "1.0".
bool versionIsRight(const xmlNode *root) {
  const xmlAttr *attr = root->properties;
  if (!attr || !attr->name || std::strcmp(reinterpret_cast<const char *>(attr->name), "version") != 0) return false;
  const xmlNode *text = attr->children;
  return text && text->type == XML_TEXT_NODE && !text->next && text->content &&
         std::strcmp(reinterpret_cast<const char *>(text->content), "1.0") == 0;
}

// Reads a whole host file into a zero-filled buffer of its length + 32 and parses it.
bool parseFile(ConfigureData *data, FILE *file, const char *what) {
  bool accepted = false;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || length > INT_MAX - 32 || std::fseek(file, 0, SEEK_SET) != 0) {
    CFG_LOG("[Configure] %s: cannot take its length, skipped.\n", what);
    return false;
  }
  char *buffer = static_cast<char *>(MC_CALLOC(1, static_cast<size_t>(length) + 32));
  if (!buffer) {
    CFG_LOG("[Configure] %s: no memory for %ld bytes, skipped.\n", what, length);
    return false;
  }
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), file);
  if (got != static_cast<size_t>(length)) {
    CFG_LOG("[Configure] %s: read %zu of %ld bytes, skipped.\n", what, got, length);
  } else {
    accepted = Configure_parseXML(data, buffer, static_cast<int>(length)) == 1;
  }
  MC_FREE(buffer);
  return accepted;
}

bool loadPath(ConfigureData *data, const char *path) {
  FILE *file = McFile_fopen(path, "rb");
  if (!file) {
    CFG_LOG("[Configure] open '%s' failed.\n", path);
    return false;
  }
  CFG_LOG("[Configure] reading '%s'.\n", path);
  const bool accepted = parseFile(data, file, path);
  std::fclose(file);
  return accepted;
}

bool loadExternalConfig(ConfigureData *data) {
  const char *path = sdk_ini_getString("external-config");
  return path && *path && loadPath(data, path);
}

bool loadLocalDirectory(ConfigureData *data) {
  const char *dir = sdk_ini_getString("external-ui-localpath");
  if (!dir || !*dir) return false;
  char path[kDirectoryPathSize];
  const int n = std::snprintf(path, sizeof path, "%s/%s", dir, kFileName);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    CFG_LOG("[Configure] external-ui-localpath '%.64s...' is too long for a path of %zu characters, skipped.\n", dir,
            sizeof path);
    return false;
  }
  return loadPath(data, path);
}

void loadResourceImage(ConfigureData *data) {
  RdfsFile *file = sdk_rdfs_open(kFileName, RDFS_TYPE_UI);
  CFG_LOG("[Configure] sdk_rdfs_open(%s) = %p.\n", kFileName, static_cast<void *>(file));
  if (!file) {
    CFG_LOG("[Configure] no %s in the resource images.\n", kFileName);
    return;
  }
  const int length = sdk_rdfs_get_size(file);
  char *buffer = length >= 0 && length <= INT_MAX - 32
                     ? static_cast<char *>(MC_CALLOC(1, static_cast<size_t>(length) + 32))
                     : nullptr;
  if (!buffer) {
    CFG_LOG("[Configure] resource %s: no buffer for %d bytes, skipped.\n", kFileName, length);
  } else {
    const int got = sdk_rdfs_read(file, buffer, length);
    if (got == length) {
      Configure_parseXML(data, buffer, length);
    } else {
      CFG_LOG("[Configure] resource %s: read %d of %d bytes, skipped.\n", kFileName, got, length);
    }
    MC_FREE(buffer);
  }
  sdk_rdfs_close(file);
}

}  // namespace

extern "C" {

ConfigureData *Configure_newData(void) {
  auto *block = static_cast<DataBlock *>(MC_CALLOC(1, sizeof(DataBlock)));
  if (!block) return nullptr;
  ConfigureData *data = &block->head;
  data->system = &block->system;
  data->ipNetwork = &block->ipNetwork;
  data->dvbNetwork = &block->dvbNetwork;
  data->applicationSet = &block->applicationSet;
  Configure_initDefaults(data);
  return data;
}

void Configure_deleteData(ConfigureData *data) {
  if (!data) return;
  Configure_freeData(data);
  MC_FREE(data);  // the block starts with its head
}

void Configure_initDefaults(ConfigureData *data) {
  if (!data) return;
  Configure_initSystemDefaults(data->system);
  Configure_initIpNetworkDefaults(data->ipNetwork);
  Configure_initDvbNetworkDefaults(data->dvbNetwork);
  Configure_initApplicationSetDefaults(data->applicationSet);
}

void Configure_freeData(ConfigureData *data) {
  if (!data) return;
  Configure_freeSystem(data->system);
  Configure_freeIpNetwork(data->ipNetwork);
  Configure_freeDvbNetwork(data->dvbNetwork);
  Configure_freeApplicationSet(data->applicationSet);
}

int Configure_parseXML(ConfigureData *data, const char *buffer, int length) {
  if (!data) return 0;
  ensureParser();
  const GenericErrorsToLog quiet;
  xmlDoc *doc = buffer && length > 0 ? xmlReadMemory(buffer, length, kFileName, nullptr, kParseOptions) : nullptr;
  if (!doc) {
    CFG_LOG("Error: unable to parse file:%s\n", "dvb-config.xml");
    if (const xmlError *error = xmlGetLastError(); error && error->message) {
      CFG_LOG("[Configure] line %d: %s", error->line, error->message);
    }
    xmlResetLastError();
    return 0;
  }
  int result = 0;
  xmlNode *root = xmlDocGetRootElement(doc);
  if (!root) {
    CFG_LOG("Error: unable to get root element.\n");
  } else if (std::strcmp(cfg::nameOf(root), "configuration") != 0) {
    CFG_LOG("Error: document of the wrong type: node name:%s\n", cfg::nameOf(root));
  } else if (!versionIsRight(root)) {
    CFG_LOG("Error: document of the wrong property. node name:%s\n", cfg::nameOf(root));
  } else {
    parse10(data, root->children);
    result = 1;
  }
  xmlFreeDoc(doc);
  return result;
}

// Readers on other threads may be asking for items meanwhile: the records change under the
// module's lock. Texts the new document replaces are freed, as at the first reading.
int Configure_reparseXML(ConfigureApi *, const char *buffer, int length) {
  if (!gData) return 0;
  const auto lock = cfgitems::writing();
  return Configure_parseXML(gData, buffer, length);
}

ConfigureApi *Configure_createApi(void) {
  auto *api = static_cast<ConfigureApi *>(MC_CALLOC(1, sizeof(ConfigureApi)));
  if (!api) return nullptr;
  api->data = gData;
  gApi = api;
  return api;
}

void Configure_destroyApi(ConfigureApi *api) {
  if (!api) api = gApi;
  if (!api) return;
  cfgitems::freeBands(api);
  if (api == gApi) gApi = nullptr;
  MC_FREE(api);
}

int Configure_initialize(void) {
  if (gData || gApi) Configure_finalize();  // a second start reads the file afresh
  ConfigureData *data = Configure_newData();
  if (!data) {
    CFG_LOG("[Configure] no memory for the configuration.\n");
    return 1;
  }
  if (!loadExternalConfig(data) && !loadLocalDirectory(data)) loadResourceImage(data);
  gData = data;
  Configure_createApi();
  return 1;
}

int Configure_start(void) { return 1; }

int Configure_finalize(void) {
  Configure_destroyApi(nullptr);
  Configure_deleteData(gData);
  gData = nullptr;
  cfgitems::freeRetired();
  return 1;
}

ConfigureApi *Configure_getApi(void) { return gApi; }

ConfigureData *Configure_getData(void) { return gData; }

}  // extern "C"
