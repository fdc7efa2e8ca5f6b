# Read by ctest after the GoogleTest cases are discovered: the tests that cannot run under
# ThreadSanitizer, labelled notsan, each with its reason. make test-tsan leaves the label out.

# ThreadSanitizer stops a child forked from a process with threads as soon as the child starts
# a thread of its own, and a child that deflates with threads of its own is what this proves.
set_tests_properties(ZipWriterTest.AnArchiveWrittenInAForkedChildComesOutWhole
                     PROPERTIES LABELS notsan)
