# The box's EPG checks run with the EPG's tests as well as the box's.
set_tests_properties(BoxEpg.APageInTheEpgModeHasTheTunedStreamsEitAcquired
  BoxEpg.APageReadsEachServicesProgrammesAndTheGuidesListsAndMovesItsStartDate
  BoxEpg.AGuidePageListsAnNvodProgrammeWithItsThreeShowings PROPERTIES LABELS "box;epg")
# The boot tasks' check at power-on runs with the start-up tasks' tests and the EPG's as well.
set_tests_properties(BoxEpg.AtPowerOnTheBootTasksCollectTheEitThatAPageShowsAndSearches
  PROPERTIES LABELS "box;startup;epg")
