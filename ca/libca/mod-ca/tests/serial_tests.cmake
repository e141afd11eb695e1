# The kill loop forks and kills a child a hundred times and more, against the time of its own
# run: it runs while no other test does.
set_tests_properties(CaFlashKill.EveryBlockIsOldOrNewWholeAfterAKillAtAnyMoment PROPERTIES RUN_SERIAL TRUE)
