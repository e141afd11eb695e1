# Box tests that run alone: they pass alone every time but, beside the whole suite's other box
# tests on a loaded machine, a key was seen to miss the page's irkeypress listeners and a web
# process's reload to take past its wait. They run while no other test does.
set_tests_properties(
  BoxRun.IrkeypressReachesThePagesThatListenForIt
  BoxRun.ThePhotoExampleShowsAFoldersPicturesAndTheArrowsMoveThroughThem
  BoxExit.AKilledWebProcessIsLoggedAndItsPageLoadedAgainThreeTimesAMinuteAtMost
  PROPERTIES RUN_SERIAL TRUE)
