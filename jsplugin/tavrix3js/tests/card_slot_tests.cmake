# The tests that put a card in the simulator's card slot share its file: one at a time.
set_tests_properties(CardReaders.EveryKeyedMemberReadsTheRealCard CardReaders.WithTheCardOutTheSerialIsEmpty
  CardReaders.MethodsTakeExactArgumentCountsAndReachTheCard CardReaders.ABusyWorkTimeIsRetriedOnceThroughTheSecondSlot
  PROPERTIES RESOURCE_LOCK simulator-card-slot)
