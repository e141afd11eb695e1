// The generated page-object tables of a module against its data files, read with a reader of
// the tests' own (not the generator's): the names in table order, the access kind of every
// property, attributes 0, the terminators and the class definitions.
#ifndef JS_TABLES_CHECK_H
#define JS_TABLES_CHECK_H

#include "jscore_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace jstablescheck {

struct DataClass {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;  // name, access
  std::vector<std::string> methods;
  std::vector<std::string> callbacks;
  bool noProperties = false, noMethods = false, noAutomaticPrototype = false;
  bool numbered = false;
};

// Reads a data file with a reader of its own (not the generator's).
inline std::vector<DataClass> readData(const std::string &path) {
  std::vector<DataClass> classes;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string keyword, a, b, id;
    if (!(words >> keyword)) continue;
    words >> a >> b >> id;
    if (keyword == "class") {
      classes.emplace_back();
      classes.back().name = a;
      classes.back().noAutomaticPrototype = line.find("no-automatic-prototype") != std::string::npos;
      classes.back().numbered = line.find(" numbered ") != std::string::npos;
      // "shares X": the tables and class callbacks of X, written before it.
      const size_t shares = line.find(" shares ");
      if (shares != std::string::npos) {
        std::istringstream rest(line.substr(shares + 8));
        std::string owner;
        rest >> owner;
        for (const DataClass &c : classes)
          if (c.name == owner) {
            classes.back() = c;
            classes.back().name = a;
          }
      }
    } else if (keyword == "property") {
      // A forwarded write-only member of a numbered class has a getter that reads undefined.
      const bool forwarded = classes.back().numbered && id != "own";
      classes.back().properties.emplace_back(a, forwarded && b == "write-only" ? "write-only, reads undefined" : b);
    } else if (keyword == "method") {
      classes.back().methods.push_back(a);
    } else if (keyword == "properties") {
      classes.back().noProperties = true;
    } else if (keyword == "methods") {
      classes.back().noMethods = true;
    } else if (keyword == "callbacks") {
      std::istringstream all(line);
      std::string word;
      all >> word;
      // "callAsConstructor=vji_x_construct" names the glue's function: the callback is the part before '='.
      while (all >> word) classes.back().callbacks.push_back(word.substr(0, word.find('=')));
    }
  }
  return classes;
}

inline std::vector<std::string> familyFiles(const char *commaSeparated) {
  std::vector<std::string> files;
  std::istringstream list(commaSeparated);
  std::string file;
  while (std::getline(list, file, ','))
    if (!file.empty()) files.push_back(file);
  return files;
}

// `families`: the data files, comma-separated; `find`: the module's JsTables_find; `classCount`:
// its kJsTableClassCount.
template <typename Find>
void expectTablesMatchData(const char *families, Find find, int classCount) {
  int seen = 0;
  for (const std::string &file : familyFiles(families)) {
    for (const DataClass &data : readData(file)) {
      SCOPED_TRACE(data.name);
      ++seen;
      const auto *entry = find(data.name.c_str());
      ASSERT_NE(entry, nullptr);
      const JSClassDefinition &d = *entry->definition;
      EXPECT_EQ(d.version, 0);
      EXPECT_STREQ(d.className, data.name.c_str());
      EXPECT_EQ(d.parentClass, nullptr);
      EXPECT_EQ(d.attributes, data.noAutomaticPrototype ? kJSClassAttributeNoAutomaticPrototype : kJSClassAttributeNone);
      EXPECT_EQ(d.deleteProperty, nullptr);
      EXPECT_EQ(d.getPropertyNames, nullptr);
      EXPECT_EQ(d.callAsFunction, nullptr);
      EXPECT_EQ(d.hasInstance, nullptr);
      auto listed = [&](const char *callback) {
        for (const std::string &c : data.callbacks)
          if (c == callback) return true;
        return false;
      };
      EXPECT_EQ(d.initialize != nullptr, listed("initialize"));
      EXPECT_EQ(d.finalize != nullptr, listed("finalize"));
      EXPECT_EQ(d.hasProperty != nullptr, listed("hasProperty"));
      EXPECT_EQ(d.getProperty != nullptr, listed("getProperty"));
      EXPECT_EQ(d.setProperty != nullptr, listed("setProperty"));
      EXPECT_EQ(d.callAsConstructor != nullptr, listed("callAsConstructor"));
      EXPECT_EQ(d.convertToType != nullptr, listed("convertToType"));

      if (data.noProperties) {
        EXPECT_EQ(d.staticValues, nullptr);
        EXPECT_EQ(entry->valueCount, -1);
      } else {
        ASSERT_NE(d.staticValues, nullptr);
        EXPECT_EQ(entry->valueCount, static_cast<int>(data.properties.size()));
        size_t i = 0;
        for (; i < data.properties.size(); ++i) {
          const JSStaticValue &v = d.staticValues[i];
          const auto &[name, access] = data.properties[i];
          ASSERT_NE(v.name, nullptr) << "table ends before " << name;
          EXPECT_STREQ(v.name, name.c_str());
          EXPECT_EQ(v.attributes, 0u) << name;
          EXPECT_EQ(v.getProperty != nullptr, access != "write-only") << name;
          EXPECT_EQ(v.setProperty != nullptr, access != "read-only") << name;
        }
        const JSStaticValue &end = d.staticValues[i];
        EXPECT_TRUE(!end.name && !end.getProperty && !end.setProperty && !end.attributes);
      }
      if (data.noMethods) {
        EXPECT_EQ(d.staticFunctions, nullptr);
        EXPECT_EQ(entry->functionCount, -1);
      } else {
        ASSERT_NE(d.staticFunctions, nullptr);
        EXPECT_EQ(entry->functionCount, static_cast<int>(data.methods.size()));
        size_t i = 0;
        for (; i < data.methods.size(); ++i) {
          const JSStaticFunction &f = d.staticFunctions[i];
          ASSERT_NE(f.name, nullptr) << "table ends before " << data.methods[i];
          EXPECT_STREQ(f.name, data.methods[i].c_str());
          EXPECT_NE(f.callAsFunction, nullptr);
          EXPECT_EQ(f.attributes, 0u);
        }
        const JSStaticFunction &end = d.staticFunctions[i];
        EXPECT_TRUE(!end.name && !end.callAsFunction && !end.attributes);
      }
    }
  }
  EXPECT_EQ(seen, classCount);
  EXPECT_EQ(find("NoSuchClass"), nullptr);
  EXPECT_EQ(find(nullptr), nullptr);
}

}  // namespace jstablescheck

#endif
