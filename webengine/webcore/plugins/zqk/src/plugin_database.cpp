// The database of the built-in plug-ins: a package per entry of the SDK's plug-in registry,
// loaded, initialised and described once per registry change. Runs on the middleware thread.
#include "plugin_log.h"
#include "zqk_plugins.h"

#include "mc_mem.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zqkplugin {

namespace {

std::vector<std::string> split(const std::string &text, char separator, bool keepEmpty) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    const std::string part = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (keepEmpty || !part.empty()) parts.push_back(part);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

bool sameEntry(const SdkNpPluginEntry &a, const SdkNpPluginEntry &b) {
  return a.NP_GetMIMEDescription == b.NP_GetMIMEDescription && a.NP_Initialize == b.NP_Initialize &&
         a.NP_Shutdown == b.NP_Shutdown;
}

}  // namespace

PluginPackage::~PluginPackage() {
  // A package that is still initialised is shut down when it goes.
  if (loaded_ && entry_.NP_Shutdown) entry_.NP_Shutdown();
}

void PluginPackage::parseMimeDescription(const std::string &description) {
  std::string lower = description;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  fullMime_ = lower;
  extensions_.clear();
  descriptions_.clear();
  for (const std::string &part : split(lower, ';', false)) {
    const std::vector<std::string> fields = split(part, ':', true);
    if (fields.empty()) continue;
    const std::string &mime = fields[0];
    std::vector<std::string> extensions;
    if (fields.size() > 1) extensions = split(fields[1], ',', false);
    extensions_[mime] = extensions;
    if (fields.size() > 2) descriptions_[mime] = fields[2];
  }
}

bool PluginPackage::samePackage(const PluginPackage &other) const {
  return name_ == other.name_ && description_ == other.description_ && extensions_ == other.extensions_;
}

bool PluginPackage::loadFromStaticLib() {
  loaded_ = true;
  static_ = true;
  PLUGIN_LOG("[WEB] PluginPackage::loadFromStaticLib NP_Initialize = %p   m_NPP_Shutdown = %p   \n",
             reinterpret_cast<void *>(entry_.NP_Initialize), reinterpret_cast<void *>(entry_.NP_Shutdown));
  if (!entry_.NP_Initialize || !entry_.NP_Shutdown) {
    PLUGIN_LOG("[WEB] PluginPackage::loadFromStaticLib NP_Initialize or NP_Shutdown fail!\n");
    loaded_ = false;
    return false;
  }
  std::memset(&pluginFunctions_, 0, sizeof pluginFunctions_);
  if (entry_.NP_Initialize(browserFunctions(), &pluginFunctions_) != NP_ERR_NONE) {
    PLUGIN_LOG("[WEB] PluginPackage::loadFromStaticLib NP_Initialize do exec fail!\n");
    loaded_ = false;  // a static package has no library to free
    return false;
  }
  ++loadCount_;
  return true;
}

bool PluginPackage::fetchInfoFromStaticLib() {
  PLUGIN_LOG("[WEB] PluginPackage::fetchInfoFromStaticLib in\n");
  if (!loadFromStaticLib()) {
    PLUGIN_LOG("[WEB] PluginPackage::fetchInfoFromStaticLib load fail!\n");
    return false;
  }
  const char *text = nullptr;
  NppGetValue getValue = pluginFunctions_.getValue;
  if (!getValue || getValue(nullptr, NPPV_PLUGIN_NAME_STRING, &text) != NP_ERR_NONE || !text) {
    PLUGIN_LOG("[WEB] PluginPackage::fetchInfoFromStaticLib NPPVpluginNameString fail!\n");
    return false;
  }
  name_ = text;
  text = nullptr;
  if (getValue(nullptr, NPPV_PLUGIN_DESCRIPTION_STRING, &text) != NP_ERR_NONE || !text) {
    PLUGIN_LOG("[WEB] PluginPackage::fetchInfoFromStaticLib NPPVpluginDescriptionString fail!\n");
    return false;
  }
  description_ = text;
  const char *mime = entry_.NP_GetMIMEDescription ? entry_.NP_GetMIMEDescription() : nullptr;
  if (!mime) {
    PLUGIN_LOG("[WEB] PluginPackage::fetchInfoFromStaticLib NP_GetMIMEDescription fail!\n");
    return false;
  }
  parseMimeDescription(mime);
  quirks_ = 0;  // the built-in plug-ins need none of the engine's quirks
  PLUGIN_LOG("[WEB] PluginPackage::fetchInfoFromStaticLib out\n");
  return true;
}

std::unique_ptr<PluginPackage> PluginPackage::createFromStaticLib(const SdkNpPluginEntry &entry) {
  std::unique_ptr<PluginPackage> package(new PluginPackage);
  package->entry_ = entry;
  if (!package->fetchInfoFromStaticLib()) {
    PLUGIN_LOG("[WEB] PluginPackage::createPackageFromStaticLib fetch info fail!\n");
    return nullptr;
  }
  return package;
}

bool PluginPackage::load() {
  if (loaded_) {
    if (quirks_ & kQuirkDontAllowMultipleInstances) return false;
    ++loadCount_;
    return true;
  }
  return loadFromStaticLib();
}

void PluginPackage::unload() {
  if (!loaded_ || loadCount_ <= 0) return;
  // The package keeps its first load (the database's) while it is listed; shutting down is the
  // database's when the package goes.
  --loadCount_;
}

PluginDatabase &PluginDatabase::shared() {
  static PluginDatabase database;
  return database;
}

bool PluginDatabase::refresh(bool force) {
  const SdkNpPluginEntry *entries = nullptr;
  const int count = sdk_npplugin_getCount();
  if (count > 0) sdk_npplugin_getEntries(&entries);
  std::vector<SdkNpPluginEntry> now;
  for (int i = 0; entries && i < count; ++i) now.push_back(entries[i]);
  const bool changed = now.size() != seen_.size() ||
                       !std::equal(now.begin(), now.end(), seen_.begin(), sameEntry);
  if (!force && everRefreshed_ && !changed) return false;
  everRefreshed_ = true;
  seen_ = now;
  std::vector<std::shared_ptr<PluginPackage>> fresh;
  for (const SdkNpPluginEntry &entry : now) {
    // The registry keeps one copy of equal entries; a copy that slipped in is skipped here.
    bool twice = false;
    for (const auto &made : fresh) twice = twice || sameEntry(made->entry(), entry);
    if (twice) continue;
    std::unique_ptr<PluginPackage> package = PluginPackage::createFromStaticLib(entry);
    if (!package) {
      PLUGIN_LOG("[WEBENGINE][PLUGIN][PluginDatabaseZQK][loadFromStaticLib] createPackageFromStaticLib failed.\n");
      continue;
    }
    fresh.push_back(std::move(package));
  }
  // With an empty registry the set stays as it was, unless entries were taken out of it.
  if (fresh.empty() && now.empty() && packages_.empty()) return false;
  packages_ = std::move(fresh);
  return true;
}

std::shared_ptr<PluginPackage> PluginDatabase::packageForMime(const std::string &mime) {
  refresh();
  for (const auto &package : packages_)
    if (package->servesMime(mime)) return package;
  return nullptr;
}

void PluginDatabase::clear() {
  packages_.clear();
  seen_.clear();
  everRefreshed_ = false;
}

}  // namespace zqkplugin
