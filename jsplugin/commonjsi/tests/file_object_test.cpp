// "FileObject" over real files on the simulator's disk: names and paths, the 64-bit size of a
// sparse file, pictures made by ffmpeg whose size `info` finds in their first bytes, the media
// player's description of other files, renaming and deleting with their page events.
#include "devicemgr_test_env.h"
#include "image_manager.h"
#include "jpeg_decoder.h"
#include "png_decoder.h"
#include "vod_frontend_double.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

using devmgrtest::DeviceManagerPage;
using devmgrtest::Events;
namespace fs = std::filesystem;
using EventList = std::vector<std::pair<int, int>>;

class FileObjectPage : public DeviceManagerPage {
 protected:
  void SetUp() override {
    DeviceManagerPage::SetUp();
    // The decoders the box registers at start.
    image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
    image_manager_register_decoder(IMAGE_TYPE_JPG, jpeg_decoder_create);
    write("E/music/a.mp3", "not really");
    write("E/a.b/c", "x");
    write("E/notes.txt", "text");
  }
  // A picture made by ffmpeg at `relative` on the disk.
  void picture(const std::string &relative, int width, int height) {
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i color=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + " -frames:v 1 -threads 1 '" + (root_ / relative).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void TearDown() override {
    image_manager_register_decoder(IMAGE_TYPE_PNG, nullptr);
    image_manager_register_decoder(IMAGE_TYPE_JPG, nullptr);
    DeviceManagerPage::TearDown();
  }
};

TEST_F(FileObjectPage, NamesPathsAndFixedMembersFromThePath) {
  expectAll({
      {"var f = new FileObject('E:/music/a.mp3'); [f.name, f.Name, f.extensionName, f.path, f.Path].join()",
       "a.mp3,a.mp3,.mp3,E:/music/a.mp3,E:/music/a.mp3"},
      {"var g = new FileObject('E:/a.b/c'); '[' + g.extensionName + '],' + g.name", "[],c"},
      {"f.parentFolder.path + ',' + new FileObject('E:/a.mp3').ParentFolder.path", "E:/music,E:"},
      {"var bare = new FileObject('a.mp3'); [bare.parentFolder, bare.name, '[' + bare.path + ']', bare.drive].join()",
       ",a.mp3,[],"},
      {"f.drive + f.Drive + ',' + new FileObject('Q:/x.txt').drive + ',' + new FileObject('Q:/x.txt').parentFolder", "EE,,null"},
      {"[f.attributes, f.Type, f.shortName, f.openStatus, f.dateLastAccessed, f.openAsTextStream()].join('|')", "|||||"},
      {"/^\\d{4}\\/\\d\\d\\/\\d\\d \\d\\d:\\d\\d:\\d\\d$/.test(f.dateLastModified) + ',' + (f.DateCreated.length > 0)",
       "true,true"},
      // The two-object form and no argument: an object without a path answers failure values.
      {"var none = new FileObject(f, f); [none.name, none.size, none.parentFolder, none.rename('x'), none.info()].join('|')",
       "|0||false|"},
      {"var empty = new FileObject(); empty.name + ',' + empty.size + ',' + empty.delete()", ",0,false"},
  });
}

TEST_F(FileObjectPage, SizeIsSixtyFourBitsAndRenameMovesTheRecordsPath) {
  ASSERT_EQ(std::system(("truncate -s 5368709120 '" + (root_ / "E/big.bin").string() + "'").c_str()), 0);
  EXPECT_EQ(run("new FileObject('E:/big.bin').size + ',' + new FileObject('E:/notes.txt').Size + ',' + "
                "new FileObject('E:/none').size"),
            "5368709120,4,0");
  write("E/taken.txt", "t");
  expectAll({
      {"var n = new FileObject('E:/notes.txt'); n.rename('taken.txt') + ',' + n.path", "false,E:/notes.txt"},
      {"n.rename('') + ',' + n.rename('moved.txt') + ',' + n.path + ',' + n.size", "false,true,E:/moved.txt,4"},
  });
  EXPECT_TRUE(fs::exists(root_ / "E/moved.txt"));
  EXPECT_FALSE(fs::exists(root_ / "E/notes.txt"));
}

TEST_F(FileObjectPage, DeletingHonoursTheReadOnlyBitAndTellsThePage) {
  write("E/ro.txt", "keep");
  ASSERT_EQ(chmod((root_ / "E/ro.txt").c_str(), 0444), 0);
  Events::clear();
  EXPECT_EQ(run("new FileObject('E:/ro.txt').delete(0)"), "false");
  EXPECT_TRUE(fs::exists(root_ / "E/ro.txt"));
  EXPECT_EQ(run("new FileObject('E:/ro.txt').Delete(1) + ',' + new FileObject('E:/none.txt').delete()"), "true,false");
  EXPECT_FALSE(fs::exists(root_ / "E/ro.txt"));
  EXPECT_EQ(Events::fileEvents(), (EventList{{6103, 2}, {6102, 2}, {6103, 2}}));
}

TEST_F(FileObjectPage, InfoGivesAPicturesSizeFromItsFirstBytesAndAsksThePlayerOtherwise) {
  ASSERT_NO_FATAL_FAILURE(picture("E/p.png", 640, 480));
  ASSERT_NO_FATAL_FAILURE(picture("E/big.JPG", 4000, 3000));
  const auto jpegSize = fs::file_size(root_ / "E/big.JPG");
  ASSERT_GT(jpegSize, 8192u);
  write("E/broken.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(40, '\x7f'));
  write("E/empty.png", "");
  EXPECT_EQ(run("new FileObject('E:/p.png').info()"), "640*480");
  EXPECT_EQ(run("new FileObject('E:/big.JPG').info()"), "4000*3000");
  // The header alone answered: the first read of 8192 bytes, not the whole file.
  EXPECT_EQ(logCount("FileObject.info read 8192 of " + std::to_string(jpegSize) + " bytes"), 1u);
  EXPECT_EQ(run("[new FileObject('E:/broken.jpg').info(), new FileObject('E:/empty.png').info(),"
                " new FileObject('E:/gone.png').info()].join('|')"),
            "|notsupport|notsupport");
  // A picture past the cap of what a page may make the box read gives the empty text.
  ASSERT_EQ(std::system(("truncate -s 100M '" + (root_ / "E/huge.png").string() + "'").c_str()), 0);
  EXPECT_EQ(run("new FileObject('E:/huge.png').info()"), "");

  // Other files: the player's property 37 for "file://" and the path, or "notsupport".
  vodtest::FrontEndDouble player;
  player.install(true);
  EXPECT_EQ(run("new FileObject('E:/notes.txt').info()"), "notsupport");
  player.install(false);
  const std::string answer = run("new FileObject('E:/music/a.mp3').info()");
  ASSERT_NE(player.latest(), nullptr);
  EXPECT_EQ(player.latest()->url, "file://E:/music/a.mp3");
  EXPECT_EQ(player.latest()->playType, 256);
  char text[1024] = {};
  MPlayerInstance *own = vodfe_open("file://E:/music/a.mp3", 0, 256, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  vodfe_get_property(own, 37, text);
  vodfe_close(own);
  EXPECT_EQ(answer, text);
  EXPECT_EQ(player.openCount(), 0u);  // every player it opened is closed again
}

}  // namespace
