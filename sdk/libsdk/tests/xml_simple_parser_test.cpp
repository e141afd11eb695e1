// The small XML parser against a table of documents and the events they must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_simple_parser.h"

namespace {

struct Recorder {
  std::vector<std::string> events;
  int abortOn = -1;  // startElement returns -1 at this element number
  int starts = 0;

  static int start(void *user, const char *name, const XMLSimpleAttribute *attributes) {
    auto *r = static_cast<Recorder *>(user);
    std::string e = std::string("S:") + name;
    std::string list;
    for (const XMLSimpleAttribute *a = attributes; a && a->name; ++a) {
      if (!list.empty()) list += ",";
      list += std::string(a->name) + "=" + a->value;
    }
    if (!list.empty()) e += "[" + list + "]";
    r->events.push_back(e);
    return r->starts++ == r->abortOn ? -1 : 0;
  }
  static int end(void *user, const char *name) {
    static_cast<Recorder *>(user)->events.push_back(std::string("E:") + name);
    return 0;
  }
  static int text(void *user, const char *t, int length) {
    EXPECT_EQ(static_cast<size_t>(length), std::string(t).size());
    static_cast<Recorder *>(user)->events.push_back("T:" + std::string(t, static_cast<size_t>(length)));
    return 0;
  }
  static int cdataStart(void *user) {
    static_cast<Recorder *>(user)->events.push_back("CS");
    return 0;
  }
  static int cdataEnd(void *user) {
    static_cast<Recorder *>(user)->events.push_back("CE");
    return 0;
  }
};

struct Parsed {
  int result;
  std::vector<std::string> events;
};

Parsed parse(const std::string &doc, int flags = 0, int abortOn = -1, bool withText = true, int charset = 1) {
  Recorder rec;
  rec.abortOn = abortOn;
  XMLSimpleParserConfig config{};
  config.userData = &rec;
  config.startElement = Recorder::start;
  config.endElement = Recorder::end;
  config.characters = withText ? Recorder::text : nullptr;
  config.startCdata = Recorder::cdataStart;
  config.endCdata = Recorder::cdataEnd;
  config.charset = charset;
  config.flags = flags;
  XMLSimpleParser *parser = XMLSimpleParser_new(&config);
  // Parse from a copy without a terminating NUL so that any read past the end shows up
  // under the address sanitizer.
  std::vector<char> bytes(doc.begin(), doc.end());
  int r = XMLSimpleParser_parse(parser, bytes.data(), static_cast<int>(bytes.size()));
  XMLSimpleParser_delete(parser);
  return {r, rec.events};
}

using Events = std::vector<std::string>;

struct Case {
  const char *what;
  std::string doc;
  int flags;
  int result;
  Events events;
};

TEST(XmlSimpleParser, TableOfDocuments) {
  const std::vector<Case> cases = {
      {"self-closing tag with quoted attributes", "<a x='1' y =  \"two  words\"/>", 0, 0,
       {"S:a[x=1,y=two words]", "E:a"}},
      {"text trimmed and collapsed", "<r>  hello   world  </r>", 0, 0, {"S:r", "T:hello world", "E:r"}},
      {"raw text keeps inner and trailing white space", "<r>  hello   world  </r>", XML_SIMPLE_FLAG_RAW_TEXT, 0,
       {"S:r", "T:hello   world  ", "E:r"}},
      {"entity references pass unchanged", "<r a='&lt;'>&amp;</r>", 0, 0, {"S:r[a=&lt;]", "T:&amp;", "E:r"}},
      {"processing instruction inside an element ends the parse", "<r><a/><?pi x?><b/></r>", 0, 0,
       {"S:r", "S:a", "E:a"}},
      {"declaration and one comment", "<?xml version='1.0'?><!-- c --><r/>", 0, 0, {"S:r", "E:r"}},
      {"declaration and two comments", "<?xml version='1.0'?><!-- c --><!-- d --><r/>", 0, -2, {}},
      {"comments before the declaration", " <!-- a --> <!-- b --><?xml version='1.0'?><r/>", 0, 0, {"S:r", "E:r"}},
      {"byte-order mark before a declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<r/>", 0, 0, {"S:r", "E:r"}},
      {"junk before the root without a declaration", "junk<r/>", 0, -2, {}},
      {"no markup at all", "   just text  ", 0, -2, {}},
      {"empty buffer", "", 0, -2, {}},
      {"other declaration in the prolog", "<!ELEMENT x><r/>", 0, -2, {}},
      {"doctype needs white space", "<!DOCTYPEx><r/>", 0, -2, {}},
      {"doctype skipped", "<!DOCTYPE html>\n<html><p/></html>", 0, 0, {"S:html", "S:p", "E:p", "E:html"}},
      {"doctype with internal subset ends at the first '>'", "<!DOCTYPE r [<!ENTITY e 'x'>]><r/>", 0, 0,
       {"T:]>", "S:r", "E:r"}},
      {"CDATA trimmed and collapsed", "<r><![CDATA[  a   <b>  ]]></r>", 0, 0, {"S:r", "CS", "T:a <b>", "CE", "E:r"}},
      {"CDATA collapsed even with raw text", "<r><![CDATA[ a   b ]]></r>", XML_SIMPLE_FLAG_RAW_TEXT, 0,
       {"S:r", "CS", "T:a b", "CE", "E:r"}},
      {"empty CDATA reports nothing", "<r><![CDATA[   ]]></r>", 0, 0, {"S:r", "E:r"}},
      {"unterminated CDATA", "<r><![CDATA[ a ", 0, -1, {"S:r"}},
      {"unknown declaration in the body", "<r><!FOO></r>", 0, -1, {"S:r"}},
      {"unterminated comment in the body", "<r>a<!-- never closed", 0, 0, {"S:r", "T:a"}},
      {"end tag followed by junk becomes text", "<r>x</r junk>y</r>", 0, 0, {"S:r", "T:x", "T:r junk>y", "E:r"}},
      {"a '<' before white space is text", "<r>a < b</r>", 0, 0, {"S:r", "T:a < b", "E:r"}},
      {"unquoted values keep URLs", "<a href=http://x/y/>", 0, 0, {"S:a[href=http://x/y]", "E:a"}},
      {"unpartnered quote reads as unquoted", "<a v='abc>", 0, 0, {"S:a[v=abc]"}},
      {"attribute without value is dropped", "<a flag x=\"1\">t</a>", 0, 0, {"S:a[x=1]", "T:t", "E:a"}},
      {"empty quoted value is kept", "<a x=''/>", 0, 0, {"S:a[x=]", "E:a"}},
      {"tag cut by the end of the buffer", "<r><a x=\"1\"", 0, 0, {"S:r"}},
      {"tag starting with a symbol is skipped", "<r><#x>t</r>", 0, 0, {"S:r", "E:r"}},
      {"names may begin with a digit", "<1a/>", 0, 0, {"S:1a", "E:1a"}},
      {"variables stay whole", "<r>$(a:b) $$ $x</r>", 0, 0, {"S:r", "T:$(a:b) $$ $x", "E:r"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p = parse(c.doc, c.flags);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.events, c.events);
  }
}

TEST(XmlSimpleParser, AbortFromStartElementStopsEverything) {
  Parsed p = parse("<r><a/><b>text</b></r>", 0, /*abortOn=*/1);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.events, (Events{"S:r", "S:a"}));
}

TEST(XmlSimpleParser, OnlyTheFirstHundredAttributesAreReported) {
  std::string doc = "<a";
  for (int i = 0; i < 120; ++i) doc += " k" + std::to_string(i) + "='" + std::to_string(i) + "'";
  doc += "/>";
  Parsed p = parse(doc);
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(p.events.size(), 2u);
  const std::string &start = p.events[0];
  EXPECT_NE(start.find("k99=99"), std::string::npos);
  EXPECT_EQ(start.find("k100="), std::string::npos);
  EXPECT_EQ(std::count(start.begin(), start.end(), '='), 100);
}

TEST(XmlSimpleParser, NullTextCallbackLeavesTextUnreported) {
  Parsed p = parse("<r>hello<![CDATA[x]]></r>", 0, -1, /*withText=*/false);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.events, (Events{"S:r", "CS", "CE", "E:r"}));
}

bool validUtf8(const std::string &s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::vector<std::string> texts(const Parsed &p) {
  std::vector<std::string> out;
  for (const auto &e : p.events)
    if (e.rfind("T:", 0) == 0) out.push_back(e.substr(2));
  return out;
}

TEST(XmlSimpleParser, LongTextArrivesInPiecesWithoutSplittingCharacters) {
  // 5,000 bytes of two-byte characters: three pieces of at most 2,000 bytes.
  std::string body;
  while (body.size() < 5000) body += "\xC3\xA9";
  Parsed p = parse("<r>" + body + "</r>");
  ASSERT_EQ(p.result, 0);
  auto pieces = texts(p);
  ASSERT_EQ(pieces.size(), 3u);
  std::string joined;
  for (const auto &piece : pieces) {
    EXPECT_LE(piece.size(), 2000u);
    EXPECT_TRUE(validUtf8(piece));
    joined += piece;
  }
  EXPECT_EQ(joined, body);
}

TEST(XmlSimpleParser, TextCutsAtTheGivenBoundaries) {
  struct Cut {
    const char *what;
    std::string body;
    size_t firstPiece;
  };
  const std::vector<Cut> cuts = {
      {"plain text at 2,000 bytes", std::string(5000, 'a'), 2000},
      {"after a ';' past the soft mark", std::string(1970, 'a') + ";" + std::string(100, 'b'), 1971},
      {"before a '&' past the soft mark", std::string(1975, 'a') + "&amp;" + std::string(100, 'b'), 1975},
      {"an entity before the soft mark is not a cut", std::string(1960, 'a') + "&amp;" + std::string(100, 'b'),
       2000},
      {"a character across the soft mark ends the piece", std::string(1967, 'a') + "\xE2\x82\xAC" + std::string(100, 'b'),
       1970},
  };
  for (const auto &c : cuts) {
    SCOPED_TRACE(c.what);
    Parsed p = parse("<r>" + c.body + "</r>");
    ASSERT_EQ(p.result, 0);
    auto pieces = texts(p);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), c.firstPiece);
    std::string joined;
    for (const auto &piece : pieces) joined += piece;
    EXPECT_EQ(joined, c.body);
  }
}

TEST(XmlSimpleParser, GbkPairsStayWhole) {
  // 0x81 0x40 is one GBK character; with the mark at 1,968 it must not be split.
  std::string body = std::string(1967, 'a') + "\x81\x40" + std::string(50, 'b');
  Parsed p = parse("<r>" + body + "</r>", 0, -1, true, XML_SIMPLE_CHARSET_GBK);
  ASSERT_EQ(p.result, 0);
  auto pieces = texts(p);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 1969u);
}

TEST(XmlSimpleParser, OneParserParsesSeveralBuffers) {
  Recorder rec;
  XMLSimpleParserConfig config{};
  config.userData = &rec;
  config.startElement = Recorder::start;
  XMLSimpleParser *parser = XMLSimpleParser_new(&config);
  ASSERT_NE(parser, nullptr);
  std::string a = "<a x='1'/>", b = "<b y='2'/>";
  EXPECT_EQ(XMLSimpleParser_parse(parser, a.data(), static_cast<int>(a.size())), 0);
  EXPECT_EQ(XMLSimpleParser_parse(parser, b.data(), static_cast<int>(b.size())), 0);
  XMLSimpleParser_delete(parser);
  EXPECT_EQ(rec.events, (Events{"S:a[x=1]", "S:b[y=2]"}));
}

}  // namespace
