# The box's EPG check runs with the EPG's tests as well as the box's.
set_tests_properties(BoxRun.APageInTheEpgModeHasTheTunedStreamsEitAcquired PROPERTIES LABELS "box;epg")
