# Tests that need more than the usual 300 seconds, by their names as CTest lists them: their limit, and a
# cost that starts them first.
#
# The 20,000-message bursts the real program stores while the server reads its receipts slowly: under the
# sanitizers the program stores 80 to 200 messages a second, so a burst takes up to about four minutes.
set_tests_properties(
  [=[Database/MessageBurstReceipts.EveryMessageIsStoredOnceAndEveryReceiptReachesTheSender/Off  # GetParam() = false]=]
  [=[Database/MessageBurstReceipts.EveryMessageIsStoredOnceAndEveryReceiptReachesTheSender/On  # GetParam() = true]=]
  PROPERTIES TIMEOUT 900 COST 10000)

# The bursts of thousands of messages the real program stores, whose waits allow for a machine loaded fifty
# times over, where the program stores some ten messages a second.
set_tests_properties(
  MessageBurst.KillsWhileStoredMessagesArePacedLoseNoneAndWriteNoneTwice
  MessageBurst.AnotherProcessHoldingTheDatabaseDuringABurstLosesNoRow
  MessageBurst.AFullDiskUnderTheDatabaseGivesUpNoRow
  MessageBurst.StoredMessagesPacedOntoAFullDiskAreWrittenOnceThereIsRoomAndOnlyThenReceipted
  PROPERTIES TIMEOUT 1200)

# A batch message to three thousand friends, each copy written to its friend's history as it goes.
set_tests_properties(GroupMsgToMany.ABatchMessageLostWithTheSendQueueIsNamedInOneBox PROPERTIES TIMEOUT 900)

# Two lives of the program on a full folder and one after it, each with a burst of hundreds of messages.
set_tests_properties(AppLogin.AQuitOnAFullDiskKeepsEveryMessageForTheNextStartOrNamesTheConversationsAtTheEnd PROPERTIES TIMEOUT 900)

# A copy of the program stores a burst while another imports a backup beside it; its waits allow a loaded
# machine minutes for the burst's receipts.
set_tests_properties(AppLogin.AnImportBesideACopyStoringWithoutPauseKeepsEveryMessageThatCopyStored PROPERTIES TIMEOUT 900)
