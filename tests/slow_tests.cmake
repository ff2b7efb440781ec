# The slowest tests of brindle_tests (measured with ctest's own times, slowest
# first): a time limit of their own and a cost that makes ctest start them
# first (in the sanitizer builds, which run a suite a process, each in a
# process of its own beside the rest of its suite).
# Their workloads are sized per build kind (tests/sanitized_build.h). A renamed
# test must be renamed here too (ctest -R NAME --show-only=json-v1 shows the
# properties a test has). Included by CMakeLists.txt.
set(brindle_slow_tests
  DatabaseRebuild.KilledAtAnyStepLeavesTheOldOrTheNewDatabaseWhole
  OptionSaves.ConcurrentSavesOfDifferentOptionsAllLand
  OptionSaves.ConcurrentSavesOfThePreferencesFileAllLand
  ListRowSaves.ConcurrentSavesOfDifferentRowsAllLand
  StaticExport.TheExportAfterOneKilledAtAnyStepSucceeds
  ImportPipeline.ThreadedRunsBuildTheSameDatabaseAsTheSingleThreadedRoad
  DatabaseFeedMemos.ManyThreadsDroppedMemoriesAndShortenedDatesKeepEveryTotal
  DatabaseFeedWays.ManyNewPagesKeepEveryTotal
  DatabaseFeedWays.DirectAndAggregatedCountingWriteTheSameDatabase
  "BothWays/DatabaseFeed.FinishedFolderHoldsTheTotalsOfEveryLevelCombination/Aggregated  # GetParam() = true"
  "BothWays/DatabaseFeed.FinishedFolderHoldsTheTotalsOfEveryLevelCombination/Direct  # GetParam() = false"
  DatabaseKills.AKilledBuildLeavesTheOldOrTheNewDatabaseWhole
  DatabaseKills.AKilledMultiThreadedUpdateRunAgainCountsEveryLineOnce
  DatabaseKills.AKilledSingleThreadedUpdateRunAgainCountsEveryLineOnce
  AdminServer.EveryAdministrativePageRefusesPostsWithoutLoginAndToken
  FilterWalk.TheStepBoundFallsInsideARunAsItWould
  DatabaseFeedFlushes.EveryRhythmOfFlushesKeepsEveryTotal
  DatabaseFeedWays.RepeatedAndChangedKeysKeepEveryTotal
  ListSectionsRoundTrip.ShippedProfilesAreWrittenAsBefore
  ListSectionsRoundTrip.ViewsAndFiltersAreWrittenAsBefore
  ListSectionsRoundTrip.LogFormatsAreWrittenAsBefore
)
