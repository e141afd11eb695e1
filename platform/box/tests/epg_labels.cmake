# The box's EPG checks run with the EPG's tests as well as the box's.
set_tests_properties(BoxEpg.APageInTheEpgModeHasTheTunedStreamsEitAcquired
  BoxEpg.APageReadsEachServicesPresentAndFollowingProgrammes
  BoxEpg.AGuidePageReadsThePresentAndFollowingListsAndMovesItsStartDate
  BoxEpg.AGuidePageListsAnNvodProgrammeWithItsThreeShowings PROPERTIES LABELS "box;epg")
