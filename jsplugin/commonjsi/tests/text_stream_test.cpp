// "File" text streams over real files on the simulator's disk: paths, opening and its error
// state, reads by bytes and by lines with their caps, writes by bytes and lines in GBK and
// UTF-8, line edits, each checked against the file's bytes as the test reads them.
#include "devicemgr_test_env.h"

#include "file_stream.h"

#include <string>

namespace {

using devmgrtest::DeviceManagerPage;
namespace fs = std::filesystem;

class TextStream : public DeviceManagerPage {
 protected:
  void SetUp() override {
    DeviceManagerPage::SetUp();
    write("E/two.txt", "first\nsecond\n");
    write("E/abc.txt", "abc");
  }
  std::string onDisk(const std::string &relative) { return devmgrtest::readAll(root_ / relative); }
  // The path the stream object named by the script keeps.
  std::string streamPath(const std::string &script) {
    auto *s = devmgr::recordOf<TextStreamPrivate>(page_, jsEval(page_, script), devmgr::kFileClass);
    return s && s->path ? s->path : "?";
  }
};

TEST_F(TextStream, PathsOpeningAndTheErrorState) {
  EXPECT_EQ(streamPath("new File('a.txt')"), "C:/a.txt");
  EXPECT_EQ(streamPath("new File('file://E:/b.txt')"), "E:/b.txt");
  EXPECT_EQ(streamPath("new File('E:/x/y.txt')"), "E:/x/y.txt");
  EXPECT_EQ(streamPath("new File('../../etc/passwd')"), "C:/../../etc/passwd");
  expectAll({
      {"[new File() === File, new File(5) === File, typeof new File('E:/two.txt')].join()", "true,true,object"},
      {"[new File('E:/x/readme').type, new File('E:/x/a.txt').type, new File('E:/x.y/z').type].join('|')", "|.txt|"},
      {"var m = new File('E:/missing.txt'); [m.open('r'), m.error(), m.eof(), m.line, m.lineNums].join()",
       "false,true,true,-1,-1"},
      {"[m.clearError(), m.error(), m.readln(), m.read(3), m.write('x'), m.deleteLine(), m.getLength()].join()",
       "true,false,,,false,false,"},
      {"var up = new File('../../etc/passwd'); up.open('r') + ',' + up.error()", "false,true"},
      {"var d = new File('E:/'); d.open('r') + ',' + d.error()", "false,true"},
      {"var t = new File('E:/two.txt'); [t.isBof(), new File('E:/none.txt').isBof(), t.exists()].join()",
       "true,false,true"},
      // The stream manager counts the empty line after the last line end.
      {"[t.open('r'), t.error(), t.line, t.lineNums, t.isBof(), t.eof()].join()", "true,false,1,3,true,false"},
      {"[t.readln(), t.line, t.readln(), t.eof(), t.readln()].join('|')", "first|2|second|true|"},
      {"t.close() + ',' + t.line + ',' + t.close()", "true,-1,true"},
  });
  EXPECT_EQ(onDisk("E/two.txt"), "first\nsecond\n");
}

TEST_F(TextStream, ReadsByBytesAndLinesWithTheirBounds) {
  write("E/three.txt", "a\n\nc\n");
  write("E/long.txt", "abcdef\nghij\n");
  write("E/num.txt", "123");
  write("E/last.txt", "x\r\nlast");
  expectAll({
      {"var t = new File('E:/two.txt'); t.open('r'); t.readLines(3).length + ':' + t.readLines(1).length", "2:0"},
      {"t.moveBegin(); JSON.stringify(t.readLines('1abc'))", "[\"first\"]"},
      {"var e = new File('E:/three.txt'); e.open('r'); JSON.stringify(e.readLines(9))", "[\"a\",\"\",\"c\"]"},
      // A CR LF line end goes; a last line without a line end keeps every byte.
      {"var k = new File('E:/last.txt'); k.open('r'); JSON.stringify(k.readLines(5))", "[\"x\",\"last\"]"},
      {"k.moveBegin(); k.readln() + ',' + k.readln()", "x,last"},
      {"e.moveToLine(3) + ',' + e.readln() + ',' + e.moveToLine(7) + ',' + e.moveToLine(0)", "true,c,false,false"},
      {"var b = new File('E:/abc.txt'); b.open('rb'); [b.getLength(), b.read(2), b.getPosition(), b.read(10)].join()",
       "3,ab,2,c"},
      {"b.setPosition(0); [b.read(-1), b.read(0), b.read('x'), typeof b.read(1e9)].join()", ",,,string"},
      // Five back from the end of three bytes: the stream does not move before the start.
      {"b.setPosition(-5, 2); var at = b.getPosition(); (at >= 0 && at <= 3) + ',' + (b.read(3) === 'abc'.substr(at))",
       "true,true"},
      {"var l = new File('E:/long.txt'); l.open('r'); l.setPosition(-5, 2) + ',' + l.read(5)", "true,ghij\n"},
      {"var n = new File('E:/num.txt'); n.open('rb'); n.readByte(2) + ',' + n.readByte(1) + ',' +"
       " new File('E:/abc.txt').readAll()",
       "12,3,null"},
      {"b.moveBegin(); b.readAll() + ',' + b.stringToByte('42abc') + ',' + b.byteToString(-7)", "abc,42,-7"},
  });
}

TEST_F(TextStream, WritesAndLineEditsReachTheFile) {
  expectAll({
      {"var w = new File('E:/w.bin'); w.open('wb') + ',' + w.write('abc') + ',' + w.writeByte('abc'); w.close()", "true"},
  });
  EXPECT_EQ(onDisk("E/w.bin"), std::string("abcabc\0", 7));
  // A text whose GBK form is longer than its characters is cut at its character count.
  run("var z = new File('E:/zh.bin'); z.open('wb'); z.write('\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587'); "
      "z.close()");
  EXPECT_EQ(onDisk("E/zh.bin"), "\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\xD6\xD0");
  // Line edits of a text stream, written back when it closes.
  expectAll({
      {"var t = new File('E:/two.txt'); t.open('r+'); t.moveToLine(2); t.insertLine('mid') + ',' + t.lineNums", "true,4"},
      {"t.moveToLine(1); t.deleteLine() + ',' + t.lineNums + ',' + t.addEndLine('end'); t.close()", "true"},
  });
  const std::string edited = onDisk("E/two.txt");
  // "mid" went in before line 2, line 1 went, and "end" follows the last (empty) line.
  EXPECT_EQ(edited, "mid\nsecond\n\nend");
  // writeln: GBK by default, UTF-8 when the configuration says so (the whole line, not its
  // character count).
  run("var g = new File('E:/g.txt'); g.open('w'); g.writeln('\u4e2d\u6587'); g.close()");
  const std::string gbk = onDisk("E/g.txt");
  EXPECT_EQ(gbk.substr(0, 2), "\xD6\xD0") << gbk;
  loadConfig("debug-commonjsi-level = 7\ntext-encode-utf8 = yes\n");
  run("var u = new File('E:/u.txt'); u.open('w'); u.writeln('\u4e2d\u6587'); u.close()");
  const std::string utf8 = onDisk("E/u.txt");
  EXPECT_EQ(utf8.substr(0, 6), "\xE4\xB8\xAD\xE6\x96\x87") << utf8;
  EXPECT_EQ(run("var r = new File('E:/u.txt'); r.open('r'); r.readln()"), "\u4e2d\u6587");
  // remove deletes by path.
  EXPECT_EQ(run("new File('E:/u.txt').remove() + ',' + new File('E:/u.txt').remove()"), "0,-1");
  EXPECT_FALSE(fs::exists(root_ / "E/u.txt"));
}

}  // namespace
