// AppXml on texts as the SDK parser reads them: the trees of a table of documents, the writer's
// lines and its references (checked by xmllint and by loading the output back), long texts in
// joined chunks, and the heap given back by second loads, refused appends and deletion.
#include "appXml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mc_mem.h"

namespace {

// "name[k=v,...]{text}(child child)" of a tree.
std::string dump(const AppXmlElement *e) {
  if (!e) return "null";
  std::string out = AppXmlElement_getName(e);
  if (AppXmlElement_hasAttributes(e) == 1) {
    out += "[";
    for (const AppXmlAttribute *a = AppXmlElement_getFirstAttribute(e); a; a = AppXmlAttribute_getNext(a)) {
      out += AppXmlAttribute_getName(a);
      out += "=";
      out += AppXmlAttribute_getValue(a);
      if (AppXmlAttribute_getNext(a)) out += ",";
    }
    out += "]";
  }
  if (const char *text = AppXmlElement_getTxtContent(e)) out += "{" + std::string(text) + "}";
  if (AppXmlElement_hasChildren(e) == 1) {
    out += "(";
    for (const AppXmlElement *c = AppXmlElement_getFirstChild(e); c; c = AppXmlElement_getNextSibling(c)) {
      out += dump(c);
      if (AppXmlElement_getNextSibling(c)) out += " ";
    }
    out += ")";
  }
  return out;
}

std::string nested(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<e" + std::to_string(i) + ">";
    close = "</e" + std::to_string(i) + ">" + close;
  }
  return open + close;
}

class AppXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(McMem_initialize(0), 1);  // counts the bytes in use
    baseline_ = McMem_getUsedSize();
    mgr_ = AppXmlBufMgr_new();
    ASSERT_NE(mgr_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(AppXmlBufMgr_delete(mgr_), 0);
    EXPECT_EQ(McMem_getUsedSize(), baseline_) << "every node and text given back";
    McMem_finalize();
  }
  AppXmlElement *load(const std::string &text) {
    return AppXmlBufMgr_loadString(mgr_, text.data(), static_cast<int>(text.size()));
  }
  std::string write(AppXmlElement *e, int capacity = 1 << 16) {
    std::vector<char> buffer(static_cast<size_t>(capacity));
    const int n = AppXmlBufMgr_convertNodeToBuff(mgr_, e, buffer.data(), capacity);
    return n < 0 ? "<-1>" : std::string(buffer.data(), static_cast<size_t>(n));
  }
  static bool xmllintAccepts(const std::string &xml) {
    const auto path = std::filesystem::temp_directory_path() / ("appxml_" + std::to_string(getpid()) + ".xml");
    std::ofstream(path, std::ios::binary) << xml;
    const int status = std::system(("xmllint --noout '" + path.string() + "' 2>/dev/null").c_str());
    std::filesystem::remove(path);
    return status == 0;
  }
  AppXmlBufMgr *mgr_ = nullptr;
  long baseline_ = 0;
};

TEST_F(AppXmlTest, DocumentsGiveTheirTrees) {
  std::string many = "<a";
  for (int i = 0; i < 105; ++i) many += " k" + std::to_string(i) + "='" + std::to_string(i) + "'";
  many += "/>";
  std::string manyDump = "a[";
  for (int i = 0; i < 100; ++i) manyDump += "k" + std::to_string(i) + "=" + std::to_string(i) + (i < 99 ? "," : "]");
  struct Case {
    std::string text, tree;
  };
  const Case cases[] = {
      {"<a x=' 1  2 ' y=3><b>t</b></a>", "a[x=1 2,y=3](b{t})"},
      {"<a>\n  <b>v </b>\n  </a>", "a(b{v })"},                // the trailing blank stays
      {"<a>x<b/>y</a>", "a{xy}"},                             // b cannot join a parent with text
      {"<a><b/>y</a>", "a(b)"},                               // text after a child is lost
      {"<a/><c/>", "a(c)"},                                   // a second top-level element
      {"<a x='1' x='2'/>", "a[x=1]"},                         // the first value stays
      {"<a>fish &amp; chips &#38;</a>", "a{fish &amp; chips &#38;}"},  // references undecoded
      {"<a x='\t p\n\tq  '  y=\"\" z/>", "a[x=p q,y=]"},    // z has no "=": dropped
      {"<r>" + nested(31) + "</r>", "r(" + [] {
         std::string s;
         for (int i = 0; i < 31; ++i) s += "e" + std::to_string(i) + (i < 30 ? "(" : "");
         return s + std::string(30, ')');
       }() + ")"},                                           // 32 levels
      {nested(33), "null"},                                   // 33 levels
      {"<?xml version='1.0'?><!-- one --><r/>", "r"},
      {"<?xml version='1.0'?><!-- one --><!-- two --><r/>", "null"},
      {"<!-- one --><!-- two --><?xml version='1.0'?>\n<!DOCTYPE r>\n<r/>", "r"},
      {"<a><![CDATA[  x \n <y>  ]]>z</a>", "a{x <y>z}"},    // CDATA text joins the element's
      {"<a><!ELEMENT b></a>", "null"},                        // "<!" forms are not read
      {"text first<a/>", "null"},
      {"not xml at all", "null"},
      {"", "null"},
      {"<a><b>t", "a(b{t})"},                                 // truncated: what was read
      {"<a><b/><?pi?><c/></a>", "a(b)"},                      // "<?" in the body ends the parse
      {"<a>1 < 2</a>", "a{1 < 2}"},                           // "<" and a blank are text
      {"<a><%x>y</a>", "a"},                                  // text up to the next "<" vanishes
      {"<a><b></c></a>", "a(b)"},                             // any end tag closes the innermost
      {many, manyDump},                                       // at most 100 attributes
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dump(load(c.text)), c.tree) << c.text;
  }
}

TEST_F(AppXmlTest, NullsAndBadIndexesGiveTheirFailureValues) {
  EXPECT_EQ(AppXmlBufMgr_loadString(nullptr, "<a/>", 4), nullptr);
  EXPECT_EQ(AppXmlBufMgr_loadString(mgr_, nullptr, 4), nullptr);
  EXPECT_EQ(AppXmlBufMgr_delete(nullptr), -1);
  EXPECT_EQ(AppXmlElement_new(nullptr), nullptr);
  EXPECT_EQ(AppXmlAttribute_new("n", nullptr), nullptr);
  EXPECT_EQ(AppXmlElement_getChildCount(nullptr), -1);
  EXPECT_EQ(AppXmlElement_hasChildren(nullptr), -1);
  EXPECT_EQ(AppXmlElement_hasAttributes(nullptr), -1);
  EXPECT_EQ(AppXmlElement_getName(nullptr), nullptr);
  EXPECT_EQ(AppXmlAttribute_getValue(nullptr), nullptr);
  EXPECT_EQ(AppXmlElement_freeTree(nullptr), -1);
  AppXmlElement *root = load("<r><a>1</a><b><a>2</a></b><c/></r>");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(AppXmlElement_getChildCount(root), 3);
  EXPECT_EQ(dump(AppXmlElement_getChildAt(root, 2)), "c");
  EXPECT_EQ(AppXmlElement_getChildAt(root, 3), nullptr);
  EXPECT_EQ(AppXmlElement_getChildAt(root, -1), nullptr);
  EXPECT_EQ(AppXmlElement_findByName(root, "r"), root);
  EXPECT_EQ(dump(AppXmlElement_findByName(root, "a")), "a{1}");
  EXPECT_EQ(dump(AppXmlElement_findByName(AppXmlElement_getChildAt(root, 1), "a")), "a{2}");
  EXPECT_EQ(AppXmlElement_findByName(root, "A"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(AppXmlElement_setTxtContent(root, "x"), -1) << "an element with children takes no text";
  AppXmlElement *a = AppXmlElement_getFirstChild(root);
  EXPECT_EQ(AppXmlElement_appendChild(a, AppXmlElement_getChildAt(root, 2)), nullptr) << "a has text";
  EXPECT_EQ(AppXmlElement_setAttribute(a, "k", "v"), 0);
  EXPECT_EQ(AppXmlElement_setAttribute(a, "k", "w"), -1);
  EXPECT_EQ(AppXmlAttribute_getValue(AppXmlElement_getAttribute(a, "k")), std::string("v"));
  EXPECT_EQ(AppXmlElement_setTxtContent(a, ""), 0);
  EXPECT_EQ(AppXmlElement_getTxtContent(a), nullptr) << "an empty text leaves none";
  EXPECT_EQ(AppXmlElement_removeChildren(root), 0);
  EXPECT_EQ(AppXmlElement_getChildCount(root), 0);
  EXPECT_EQ(dump(root), "r");
}

TEST_F(AppXmlTest, TheWriterWritesOneLinePerTagAndNeedsRoomForAll) {
  AppXmlElement *root = load("<a k='v'><b>t</b></a>");
  ASSERT_NE(root, nullptr);
  const std::string expected = "<a k=\"v\">\n<b>t</b>\n</a>\n";
  EXPECT_EQ(write(root), expected);
  EXPECT_EQ(write(root, static_cast<int>(expected.size())), expected);
  EXPECT_EQ(write(root, static_cast<int>(expected.size()) - 1), "<-1>");
  EXPECT_EQ(write(root, 4), "<-1>");
  EXPECT_EQ(AppXmlBufMgr_convertNodeToBuff(mgr_, root, nullptr, 100), -1);
  EXPECT_EQ(AppXmlBufMgr_convertNodeToBuff(mgr_, nullptr, std::vector<char>(100).data(), 100), -1);
  EXPECT_TRUE(xmllintAccepts(expected));
  AppXmlElement *empty = AppXmlElement_new("e");
  EXPECT_EQ(write(empty), "<e></e>\n");
  AppXmlElement_free(empty);
}

TEST_F(AppXmlTest, LongValuesAreWrittenWholeAndSpecialsAsReferences) {
  AppXmlElement *root = AppXmlElement_new("root");
  const std::string longValue(600, 'v');
  ASSERT_EQ(AppXmlElement_setAttribute(root, "long", longValue.c_str()), 0);
  ASSERT_EQ(AppXmlElement_setAttribute(root, "q", "say \"hi\" <now> & then &amp; &#60; &#x3c; &x"), 0);
  AppXmlElement *child = AppXmlElement_appendChild(root, AppXmlElement_new("c"));
  ASSERT_EQ(AppXmlElement_setTxtContent(child, "1 < 2 > 0 & \"x\""), 0);
  const std::string out = write(root);
  AppXmlElement_freeTree(root);
  EXPECT_NE(out.find(" long=\"" + longValue + "\""), std::string::npos);
  EXPECT_NE(out.find(" q=\"say &quot;hi&quot; &lt;now&gt; &amp; then &amp; &#60; &#x3c; &amp;x\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("<c>1 &lt; 2 &gt; 0 &amp; &quot;x&quot;</c>"), std::string::npos) << out;
  EXPECT_TRUE(xmllintAccepts(out)) << out;
  // Loaded back, the tree keeps the references as the reader does, and writes the same text.
  AppXmlElement *again = load(out);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(AppXmlAttribute_getValue(AppXmlElement_getAttribute(again, "long")), longValue);
  EXPECT_EQ(dump(AppXmlElement_getFirstChild(again)), "c{1 &lt; 2 &gt; 0 &amp; &quot;x&quot;}");
  EXPECT_EQ(write(again), out);
  // A document with references reads and writes back unchanged.
  const std::string document = "<a k=\"x &amp; y &#34;\">\n<b>1 &lt; 2</b>\n<c></c>\n</a>\n";
  EXPECT_EQ(write(load(document)), document);
}

TEST_F(AppXmlTest, LongTextsArriveInChunksThatAreJoined) {
  const std::string plain(4500, 'x');
  EXPECT_EQ(AppXmlElement_getTxtContent(load("<a>" + plain + "</a>")), plain);
  // A blank that opens a later chunk is dropped like leading whitespace.
  const std::string split = std::string(2000, 'x') + "   " + std::string(100, 'y');
  EXPECT_EQ(AppXmlElement_getTxtContent(load("<a>" + split + "</a>")), std::string(2000, 'x') + std::string(100, 'y'));
}

TEST_F(AppXmlTest, ASecondLoadFreesTheFirstTreeAndDetachedElementsGoWithTheirLoad) {
  const std::string big = "<r>" + std::string(50, ' ') + "<a k='1'>t</a><b><c/></b></r>";
  ASSERT_NE(load(big), nullptr);
  const long withBig = McMem_getUsedSize();
  EXPECT_NE(load("<s/>"), nullptr);
  EXPECT_LT(McMem_getUsedSize(), withBig);
  ASSERT_NE(load(big), nullptr);
  EXPECT_EQ(McMem_getUsedSize(), withBig);
  // Elements under a parent with text (and all read into them) are not kept.
  EXPECT_EQ(dump(load("<a>xy</a>")), "a{xy}");
  const long small = McMem_getUsedSize();
  EXPECT_EQ(dump(load("<a>x<b k='v'><c>deep</c></b>y</a>")), "a{xy}");
  EXPECT_EQ(McMem_getUsedSize(), small);
  // The partial tree of a failed load stays held until the next load.
  EXPECT_EQ(load(nested(40)), nullptr);
  EXPECT_GT(McMem_getUsedSize(), small);
  EXPECT_EQ(dump(load("<a>xy</a>")), "a{xy}");
  EXPECT_EQ(McMem_getUsedSize(), small);
}

}  // namespace
